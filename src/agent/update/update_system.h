#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/sync.h"
#include "base/time.h"
#include "platform/https.h"
#include "platform/service_manager.h"
#include "platform/update_files.h"

// What the installed copy's update cycle, its watchdog and its rollbacks
// use of the machine, and the values they run with. The program hands in
// makeUpdateSystem() and installedUpdateSettings(); tests hand in a fake
// machine and their own paths.
namespace agent {

// Every call blocks its caller on the system (disk, network, service
// manager, clock); none is made under the agent's mutex. Any thread, one
// at a time per caller.
class UpdateSystem {
 public:
  virtual ~UpdateSystem() = default;

  // One GET through the update cycle's HTTPS client (platform/https.h).
  virtual Result<platform::HttpsResponse> get(const std::string& url, const platform::HttpsOptions& options) = 0;

  // Whole small files. A missing file's error is(platform::fileNotFound())
  // for readFile and removeFile.
  virtual Result<std::string> readFile(const std::string& path) = 0;
  virtual Status writeFile(const std::string& path, std::string_view data) = 0;
  // Moves `from` to `to` in one step, replacing `to`.
  virtual Status rename(const std::string& from, const std::string& to) = 0;
  virtual Status removeFile(const std::string& path) = 0;
  virtual bool exists(const std::string& path) = 0;
  // A new file that nobody else may open (platform/update_files.h).
  virtual Result<std::unique_ptr<platform::ExclusiveFile>> createExclusive(const std::string& path) = 0;

  // The update folder with its access list; its path (folder_acl.h).
  virtual Result<std::string> prepareUpdateDir() = 0;
  // The file carries only what it inherits from its folder (folder_acl.h).
  virtual Status inheritFromParent(const std::string& file) = 0;
  // The previous executable started as the watchdog.
  virtual Status startWatchdog(const std::string& previousExe) = 0;
  // The service "MorvathRemote", through a connection to the service
  // manager; either failure is an error.
  virtual Result<std::unique_ptr<platform::Service>> openService() = 0;

  // The wall clock: the pending record's times are wall-clock times.
  virtual base::SystemTime now() = 0;
  virtual void sleep(base::Duration d) = 0;
  // A whole number from 0 to n - 1, from the cryptographic random source.
  virtual int64_t randomBelow(int64_t n) = 0;
  // One log line of the update cycle.
  virtual void log(const std::string& line) = 0;
};

std::unique_ptr<UpdateSystem> makeUpdateSystem();

// The files of an update. installedUpdateSettings() takes them from the
// installed copy's folders (install_paths.h).
struct UpdatePaths {
  std::string exe;        // installedExe
  std::string previous;   // installedExe + ".old"
  std::string failed;     // installedExe + ".falhou"
  std::string updateDir;  // the update folder
  std::string pending() const;  // "pendente.json" there
  std::string refused() const;  // "recusada" there
  std::string partial() const;  // "update.exe.part" there
};

// A delay of `base` plus `step` times a random whole number from 0 to
// steps - 1.
struct Jitter {
  base::Duration base;
  int64_t steps;
  base::Duration step;
};

// Every wait and deadline of the update cycle. The defaults are the values
// the installed copy runs with; tests scale them down.
struct UpdateTimings {
  Jitter firstCheck{std::chrono::seconds(120), 300, std::chrono::seconds(1)};
  Jitter laterCheck{std::chrono::seconds(21600), 3600, std::chrono::seconds(1)};
  // While a helper keeps the executable in use: how often to look whether
  // a user is still logged on, and the check after none is.
  base::Duration helperLook = std::chrono::seconds(60);
  base::Duration afterHelper = std::chrono::seconds(1);
  // Each request of the update cycle, body included.
  base::Duration requestLimit = std::chrono::seconds(300);
  base::Duration watchdogPoll = std::chrono::seconds(5);
  // A swap not confirmed this long after it is rolled back by the
  // watchdog; the new version itself waits `selfRollbackGrace` longer, so
  // that a live watchdog acts first.
  base::Duration rollbackAfter = std::chrono::seconds(240);
  base::Duration selfRollbackGrace = std::chrono::seconds(60);
  // A record of a version that is not running goes this long after it.
  base::Duration staleRecord = std::chrono::seconds(720);
  int renameTries = 20;
  base::Duration renamePause = std::chrono::milliseconds(500);
};

// The manifest's read limit and the sizes an executable may have.
inline constexpr size_t kManifestLimit = 16384;
inline constexpr int64_t kMaxExecutableSize = 64 * 1024 * 1024;

struct UpdateSettings {
  std::string version;       // the running version
  std::string defaultRelay;  // the build's default relay: the update base comes from it
  std::string publicKey;     // the update-signing key, standard Base64
  UpdatePaths paths;
  UpdateTimings timings;
};

// The installed copy's settings: its folders and the default timings.
UpdateSettings installedUpdateSettings(std::string version, std::string defaultRelay, std::string publicKey);

}  // namespace agent
