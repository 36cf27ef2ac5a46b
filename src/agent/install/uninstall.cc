#include <chrono>
#include <string>

#include "agent/install/install.h"
#include "agent/install/install_system.h"
#include "agent/machine/install_paths.h"

namespace agent {
namespace {

// What is still in use (the running uninstaller is the installed exe) goes
// at the next restart instead.
enum class Entry { kFile, kFolder };
void removeNowOrAtRestart(InstallSystem& sys, const std::string& path, Entry entry) {
  Status now = entry == Entry::kFolder ? sys.removeFolder(path) : sys.removeFile(path);
  if (!now.ok()) (void)sys.deleteAtRestart(path);
}

}  // namespace

Status doUninstall(InstallSystem& sys) {
  if (!sys.elevated()) return Error("é preciso permissão de administrador");
  if (auto scm = sys.connectServices(); scm.ok()) {
    if (auto service = (*scm)->open(std::string(kServiceName)); service.ok()) {
      stopService(**service, [&sys](std::chrono::milliseconds d) { sys.sleep(d); });
      (void)(*service)->remove();
    }
  }
  (void)sys.deleteMachineKey(std::string(kUninstallKey));
  (void)sys.removeTree(machineDataDir());
  (void)sys.removeTree(updateDir());
  (void)sys.removeFile(installedExeOld());
  (void)sys.removeFile(installedExeFailed());
  // The executable before its folder: Windows deletes in the order asked,
  // and the folder can only go once it is empty.
  removeNowOrAtRestart(sys, installedExe(), Entry::kFile);
  removeNowOrAtRestart(sys, installDir(), Entry::kFolder);
  return {};
}

}  // namespace agent
