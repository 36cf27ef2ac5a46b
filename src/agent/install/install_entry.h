#pragma once

#include <optional>
#include <string>

// The ways into installing and removing: the --install and --uninstall
// switches, the installer build, and a second copy started next to an
// installed one. Each runs on the entry's thread before any agent starts.
namespace agent {

class InstallSystem;

// The parameters of an elevated installation that keeps the running
// copy's identity: --install --from "<identityFile>".
std::string installParameters(const std::string& identityFile);

// What the switches ask, carried out: nullopt when neither is set, else
// the process's exit code. --install wins over --uninstall. A failure is
// shown with the "installFail" or "removeFail" prefix; a removal started
// without rights runs elevated and shows "removed" when that child ends
// with 0, whose exit code it passes on (1 when elevation failed).
std::optional<int> installFlagsExitCode(InstallSystem& sys, bool install, bool uninstall, const std::string& from);

// installFlagsExitCode on this machine: false when neither switch is set,
// else the process ends here with that code.
bool handleInstallFlags(bool install, bool uninstall, const std::string& from);

// The installer build's start: an elevated installation with the running
// copy's identity; "needAdmin" when elevation failed, "installed" when it
// ended with 0, nothing else (the child showed its own failure).
void runInstaller(InstallSystem& sys, const std::string& identityFile);
void runInstaller();

// A second copy next to an installed one: "alreadyInstalled" when it is
// the same file (or its own path is unknown); otherwise the "askUpdate"
// question, and on Yes an elevated --install that keeps the installed
// identity, with "updated" when it ended with 0.
void alreadyInstalledNotice(InstallSystem& sys);
void alreadyInstalledNotice();

}  // namespace agent
