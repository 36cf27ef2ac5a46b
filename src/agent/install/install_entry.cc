#include "agent/install/install_entry.h"

#include <cstdint>

#include "agent/install/install.h"
#include "agent/install/install_system.h"
#include "agent/machine/install_paths.h"
#include "agent/machine/notices.h"

namespace agent {
namespace {

using platform::NoticeKind;

// An elevated child's exit code as the process's own; Windows exit codes
// are 32-bit unsigned and come back bit for bit.
int exitCodeOf(std::uint32_t code) { return static_cast<int>(code); }

int uninstallElevated(InstallSystem& sys) {
  Result<std::uint32_t> code = sys.runElevated("--uninstall");
  if (!code.ok()) return 1;
  if (*code == 0) sys.notify(text("removed"), NoticeKind::kInformation);
  return exitCodeOf(*code);
}

}  // namespace

std::string installParameters(const std::string& identityFile) { return "--install --from \"" + identityFile + "\""; }

std::optional<int> installFlagsExitCode(InstallSystem& sys, bool install, bool uninstall, const std::string& from) {
  if (install) {
    if (Status s = doInstall(sys, from); !s.ok()) {
      sys.notify(text("installFail") + s.error().message(), NoticeKind::kError);
      return 1;
    }
    return 0;
  }
  if (!uninstall) return std::nullopt;
  if (!sys.elevated()) return uninstallElevated(sys);
  if (Status s = doUninstall(sys); !s.ok()) {
    sys.notify(text("removeFail") + s.error().message(), NoticeKind::kError);
    return 1;
  }
  return 0;
}

void runInstaller(InstallSystem& sys, const std::string& identityFile) {
  Result<std::uint32_t> code = sys.runElevated(installParameters(identityFile));
  if (!code.ok()) {
    sys.notify(text("needAdmin"), NoticeKind::kError);
  } else if (*code == 0) {
    sys.notify(text("installed"), NoticeKind::kInformation);
  }
}

void alreadyInstalledNotice(InstallSystem& sys) {
  Result<std::string> self = sys.executablePath();
  if (!self.ok() || sys.sameFile(*self, installedExe())) {
    sys.notify(text("alreadyInstalled"), NoticeKind::kInformation);
    return;
  }
  if (!sys.askYesNo(text("askUpdate"))) return;
  // No --from: the installed identity stays.
  Result<std::uint32_t> code = sys.runElevated("--install");
  if (code.ok() && *code == 0) sys.notify(text("updated"), NoticeKind::kInformation);
}

}  // namespace agent
