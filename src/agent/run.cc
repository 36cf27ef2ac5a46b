#include "agent/run.h"

#include <thread>

#include "agent/build_settings.h"
#include "agent/folders.h"
#include "base/log.h"
#include "base/sync.h"
#include "platform/env.h"
#include "platform/paths.h"
#include "platform/startup.h"

namespace agent {
namespace {

constexpr std::string_view kControlTokenVar = "TELLVANE_CONTROL_TOKEN";
constexpr size_t kMinControlToken = 32;

// In embedded mode the controlling application holds our standard input;
// its end is the signal to quit.
void quitWhenInputEnds(const base::SignalPtr& quit) {
  // Detached: it may stay blocked in a read until the process ends, and it
  // touches nothing but the quit signal, which it shares ownership of.
  std::thread([quit] {
    platform::drainStandardInput();
    quit->close();
  }).detach();
}

}  // namespace

RunFacts currentRunFacts() {
  return RunFacts{std::string_view(build::installerBuild) == "1", runningInstalled(), isInstalled()};
}

RunMode chooseRunMode(const Options& o, const RunFacts& f) {
  if (o.updateWatchdog) return RunMode::kWatchdog;
  if (o.install || o.uninstall) return RunMode::kInstallFlags;
  if (o.service) return RunMode::kService;
  bool helperOrEmbedded = o.session || o.embedded;
  if (f.installerBuild && !f.runningInstalled && !helperOrEmbedded) return RunMode::kInstaller;
  if (!helperOrEmbedded && f.isInstalled) return RunMode::kAlreadyInstalled;
  return RunMode::kAgent;
}

std::string_view unavailableText() {
  return platform::kInstallable ? "não disponível nesta versão" : "não disponível nesta plataforma";
}

Result<std::string> takeControlToken() {
  std::string token = platform::getEnv(kControlTokenVar);
  if (token.size() < kMinControlToken) return Error("TELLVANE_CONTROL_TOKEN ausente ou curto");
  (void)platform::unsetEnv(kControlTokenVar);  // children never see it
  return token;
}

AgentStart prepareAgentStart(const Options& options) {
  AgentStart s;
  s.identity = loadIdentity();
  // A session helper opens the browser exactly when the installer asked for
  // the panel, whatever its command line said.
  s.noBrowser = options.session ? !showPanelOnce() : options.noBrowser;
  // A standalone copy never runs unattended, whatever the file says.
  s.unattended = s.identity.Unattended && runningInstalled();
  s.csrf = randomSecret();
  s.listen = options.listen;
  if (options.embedded) {
    Result<std::string> token = takeControlToken();
    if (!token.ok()) base::fatalLine(token.error().message());
    s.csrf = *token;
    s.embedded = true;
    s.listen = "127.0.0.1:0";
    s.noBrowser = true;
  }
  return s;
}

int runAgent(const Options& options) {
  AgentStart start = prepareAgentStart(options);
  base::SignalPtr quit = base::makeSignal();
  if (start.embedded) quitWhenInputEnds(quit);
  auto termination = platform::watchTermination([quit] { quit->close(); });

  base::logf("ID da máquina: %s", start.identity.ID.c_str());
  quit->wait();
  return 0;
}

}  // namespace agent
