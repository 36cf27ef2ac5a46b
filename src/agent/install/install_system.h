#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "platform/notice.h"
#include "platform/registry.h"
#include "platform/service_manager.h"

namespace agent {

// Everything of the machine that installing, removing and their entry
// points touch: rights, the running copy, the service manager, the
// registry, files and folders, and the boxes shown to the user. The
// program uses makeInstallSystem(); tests hand in a fake that records the
// calls in order. All calls block on the system; the flows run on one
// thread of a process of their own.
class InstallSystem {
 public:
  virtual ~InstallSystem() = default;

  virtual bool elevated() = 0;
  // The running executable again, elevated, with `parameters`; its exit
  // code once it has ended (see platform::runElevated).
  virtual Result<std::uint32_t> runElevated(const std::string& parameters) = 0;
  virtual Result<std::string> executablePath() = 0;

  virtual Result<std::unique_ptr<platform::ServiceManager>> connectServices() = 0;
  virtual Result<std::unique_ptr<platform::RegistryKey>> createMachineKey(const std::string& subkey) = 0;
  virtual Status deleteMachineKey(const std::string& subkey) = 0;

  // A folder with its missing parents.
  virtual Status createDirs(const std::string& dir) = 0;
  // Through ".novo", replacing `to` (file_copy.h).
  virtual Status copyFile(const std::string& from, const std::string& to) = 0;
  virtual bool sameFile(const std::string& a, const std::string& b) = 0;
  // The machine data folder for no particular user (folder_acl.h).
  virtual Status prepareDataDir() = 0;
  virtual bool exists(const std::string& path) = 0;
  virtual Result<std::string> readFile(const std::string& path) = 0;
  virtual Status writeFile(const std::string& path, std::string_view data) = 0;
  // The file's size in bytes, nullopt when it cannot be examined.
  virtual std::optional<std::uint64_t> fileSize(const std::string& path) = 0;
  virtual Status removeFile(const std::string& path) = 0;
  // The folder and everything in it.
  virtual Status removeTree(const std::string& dir) = 0;
  // The folder, only when empty.
  virtual Status removeFolder(const std::string& dir) = 0;
  virtual Status deleteAtRestart(const std::string& path) = 0;

  // A notice box captioned "Lumesdale"; returns once dismissed.
  virtual void notify(std::string_view text, platform::NoticeKind kind) = 0;
  // The Yes/No question captioned "Lumesdale" (0x10024); true for Yes.
  virtual bool askYesNo(std::string_view text) = 0;

  virtual void sleep(std::chrono::milliseconds d) = 0;
};

// The real machine.
std::unique_ptr<InstallSystem> makeInstallSystem();

}  // namespace agent
