#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "base/error.h"

// The machine-wide part of the Windows registry (HKEY_LOCAL_MACHINE), for
// the entry in the list of installed applications, and the deletions that
// Windows carries out at its next restart. Writing there needs
// administrator rights. Every call blocks briefly on the registry; none is
// made under the agent's mutex. The Linux build has neither: every call
// fails with "não disponível nesta plataforma".
namespace platform {

// An open key with the right to set values. Closed when destroyed.
class RegistryKey {
 public:
  virtual ~RegistryKey() = default;
  virtual Status setString(const std::string& name, const std::string& value) = 0;  // REG_SZ
  virtual Status setDword(const std::string& name, std::uint32_t value) = 0;        // REG_DWORD
};

// Creates the key below HKEY_LOCAL_MACHINE (or opens it when it exists).
Result<std::unique_ptr<RegistryKey>> createMachineKey(const std::string& subkey);

// Deletes the key below HKEY_LOCAL_MACHINE with everything in it.
Status deleteMachineKey(const std::string& subkey);

// Has Windows delete the file or the empty folder at its next restart
// (MoveFileExW with MOVEFILE_DELAY_UNTIL_REBOOT): for what is in use now.
// Requests are carried out in the order they were made.
Status deleteAtRestart(const std::string& path);

}  // namespace platform
