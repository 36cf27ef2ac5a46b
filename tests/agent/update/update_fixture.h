#pragma once

#include <string>

#include "agent/update/pending.h"
#include "agent/update/update_system.h"
#include "fakes/fake_update_system.h"
#include "platform/paths.h"
#include "update/signing.h"

// An installed copy of version 1.0.0 on a fake machine, whose update base
// is https://updates.example/remote/update/, with the manifest test key.
namespace updatetest {

#ifdef _WIN32
inline constexpr const char* kInstallDir = "C:\\Program Files\\Morvath Remote";
#else
inline constexpr const char* kInstallDir = "/opt/Morvath Remote";
#endif
inline constexpr const char* kBase = "https://updates.example/remote/update/";
inline constexpr const char* kManifestUrl = "https://updates.example/remote/update/windows.json";
inline constexpr const char* kExeUrl = "https://updates.example/remote/update/Lumesdale-1.1.0.exe";
inline constexpr const char* kRunningExe = "the running 1.0.0";

struct Installed {
  fakes::FakeUpdateSystem sys;
  agent::UpdateSettings settings;
  const agent::UpdatePaths& paths = settings.paths;

  Installed() {
    settings.version = "1.0.0";
    settings.defaultRelay = "wss://updates.example/remote/";
    settings.publicKey = fixtureKey().publicBase64();
    settings.paths.exe = platform::joinPath(kInstallDir, "Morvath Remote.exe");
    settings.paths.previous = settings.paths.exe + ".old";
    settings.paths.failed = settings.paths.exe + ".falhou";
    settings.paths.updateDir = platform::joinPath(kInstallDir, "atualizacao");
    sys.updateDirMade = settings.paths.updateDir;
    sys.files[settings.paths.exe] = kRunningExe;
  }

  // The server announces `m` and serves `exe` at its address.
  void publish(const update::Manifest& m, const std::string& exe = payload()) {
    sys.answer(kManifestUrl, 200, toJson(m));
    sys.answer(m.Url, 200, exe);
  }

  // A swap from 1.0.0 to `to` at `at`: the new executable in place, the
  // previous one kept, the record written.
  void swapped(const std::string& to, base::SystemTime at, bool healthy = false) {
    sys.files[paths.previous] = kRunningExe;
    sys.files[paths.exe] = "the new " + to;
    sys.files[paths.pending()] = agent::pendingJson(agent::Pending{"1.0.0", to, at, healthy});
  }
};

}  // namespace updatetest
