/*
 * Gives the machine id as read from the first of two files that can be read, or nullopt when
 * neither can.
 */
#include "platform/file_io.h"
#include "platform/machine_id.h"

namespace platform {
namespace {

class MachineIdLinux final : public MachineId {
 public:
  std::optional<std::string> read() override {
    for (const char* path : {"/etc/machine-id", "/var/lib/dbus/machine-id"}) {
      Result<std::string> id = readFile(path);
      if (id.ok()) return *id;
    }
    return std::nullopt;
  }
};

}  // namespace

std::unique_ptr<MachineId> makeMachineId() { return std::make_unique<MachineIdLinux>(); }

}  // namespace platform
