#pragma once

#include <memory>
#include <optional>
#include <string>

namespace platform {

// The identifier of this installation of the operating system. Any thread.
class MachineId {
 public:
  virtual ~MachineId() = default;
  // Windows: the registry value MachineGuid of
  // HKLM\SOFTWARE\Microsoft\Cryptography (64-bit view), even when empty.
  // Linux: the contents of /etc/machine-id (or /var/lib/dbus/machine-id),
  // the nearest equivalent. nullopt when it cannot be read. Blocks on one
  // registry or file read.
  virtual std::optional<std::string> read() = 0;
};

std::unique_ptr<MachineId> makeMachineId();

}  // namespace platform
