// Where the update cycle's files are: kept apart from the real machine, so
// that code which only reads or names the record needs no network client.
#include "agent/update/update_system.h"

#include <utility>

#include "agent/machine/install_paths.h"
#include "platform/paths.h"

namespace agent {

std::string UpdatePaths::pending() const { return platform::joinPath(updateDir, "pendente.json"); }
std::string UpdatePaths::refused() const { return platform::joinPath(updateDir, "recusada"); }
std::string UpdatePaths::partial() const { return platform::joinPath(updateDir, "update.exe.part"); }

UpdateSettings installedUpdateSettings(std::string version, std::string defaultRelay, std::string publicKey) {
  UpdateSettings s;
  s.version = std::move(version);
  s.defaultRelay = std::move(defaultRelay);
  s.publicKey = std::move(publicKey);
  s.paths.exe = installedExe();
  s.paths.previous = installedExeOld();
  s.paths.failed = installedExeFailed();
  s.paths.updateDir = updateDir();
  return s;
}

}  // namespace agent
