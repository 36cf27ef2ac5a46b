// The installer's flows on the real machine, and the entry points that
// end the process.
#include "agent/install/install_system.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <thread>

#include "agent/install/file_copy.h"
#include "agent/install/folder_acl.h"
#include "agent/install/install.h"
#include "agent/install/install_entry.h"
#include "agent/machine/identity.h"
#include "agent/machine/notices.h"
#include "platform/elevation.h"
#include "platform/environment.h"
#include "platform/file_io.h"
#include "platform/paths.h"
#include "platform/yes_no_box.h"

namespace agent {
namespace {

Error fsError(const std::string& step, const std::string& path, const std::error_code& ec) {
  return Error(step + " " + path + ": " + ec.message());
}

class MachineInstallSystem final : public InstallSystem {
 public:
  bool elevated() override { return platform::elevated(); }
  Result<std::uint32_t> runElevated(const std::string& parameters) override {
    return platform::runElevated(parameters);
  }
  Result<std::string> executablePath() override { return platform::executablePath(); }

  Result<std::unique_ptr<platform::ServiceManager>> connectServices() override {
    return platform::connectServiceManager();
  }
  Result<std::unique_ptr<platform::RegistryKey>> createMachineKey(const std::string& subkey) override {
    return platform::createMachineKey(subkey);
  }
  Status deleteMachineKey(const std::string& subkey) override { return platform::deleteMachineKey(subkey); }

  Status createDirs(const std::string& dir) override { return platform::createPrivateDirs(dir); }
  Status copyFile(const std::string& from, const std::string& to) override { return agent::copyFile(from, to); }
  bool sameFile(const std::string& a, const std::string& b) override { return agent::sameFile(a, b); }
  Status prepareDataDir() override { return agent::prepareDataDir(); }
  bool exists(const std::string& path) override { return platform::fileExists(path); }
  Result<std::string> readFile(const std::string& path) override { return platform::readFile(path); }
  Status writeFile(const std::string& path, std::string_view data) override {
    return platform::writePrivateFile(path, data);
  }
  std::optional<std::uint64_t> fileSize(const std::string& path) override {
    std::error_code ec;
    const std::uintmax_t n = std::filesystem::file_size(platform::fsPath(path), ec);
    if (ec) return std::nullopt;
    return static_cast<std::uint64_t>(n);
  }
  Status removeFile(const std::string& path) override { return platform::removeFile(path); }
  Status removeTree(const std::string& dir) override {
    std::error_code ec;
    std::filesystem::remove_all(platform::fsPath(dir), ec);
    if (ec) return fsError("apagar", dir, ec);
    return {};
  }
  Status removeFolder(const std::string& dir) override {
    std::error_code ec;
    if (!std::filesystem::remove(platform::fsPath(dir), ec) || ec) return fsError("apagar", dir, ec);
    return {};
  }
  Status deleteAtRestart(const std::string& path) override { return platform::deleteAtRestart(path); }

  void notify(std::string_view text, platform::NoticeKind kind) override { agent::notify(text, kind); }
  bool askYesNo(std::string_view text) override {
    return platform::askYesNoForeground(std::string(kNoticeCaption), std::string(text));
  }
  void sleep(std::chrono::milliseconds d) override { std::this_thread::sleep_for(d); }
};

std::string runningIdentityFile() { return identityPath(*platform::makeEnvironment()); }

}  // namespace

std::unique_ptr<InstallSystem> makeInstallSystem() { return std::make_unique<MachineInstallSystem>(); }

Status registerUninstall() { return registerUninstall(*makeInstallSystem()); }

void ensureRecovery() {
  auto scm = platform::connectServiceManager();
  if (!scm.ok()) return;
  auto service = (*scm)->open(std::string(kServiceName));
  if (service.ok()) setRecovery(**service);
}

bool handleInstallFlags(bool install, bool uninstall, const std::string& from) {
  std::optional<int> code = installFlagsExitCode(*makeInstallSystem(), install, uninstall, from);
  if (!code) return false;
  std::exit(*code);
}

void runInstaller() { runInstaller(*makeInstallSystem(), runningIdentityFile()); }

void alreadyInstalledNotice() { alreadyInstalledNotice(*makeInstallSystem()); }

}  // namespace agent
