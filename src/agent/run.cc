#include "agent/run.h"

#include <thread>

#include "agent/agent.h"
#include "agent/build_settings.h"
#include "agent/fingerprint.h"
#include "agent/folders.h"
#include "platform/adapters.h"
#include "platform/firmware.h"
#include "platform/host_name.h"
#include "platform/machine_id.h"
#include "platform/transport.h"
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

  // The platform facilities live as long as the record that uses them.
  auto transport = platform::makeTransport();
  auto machineId = platform::makeMachineId();
  auto firmware = platform::makeFirmware();
  auto adapters = platform::makeAdapters();

  AgentConfig config;
  config.id = start.identity.ID;
  config.code = start.identity.Password;
  config.ownerToken = start.identity.Owner;
  config.unattended = start.unattended;
  config.csrf = start.csrf;
  config.embedded = start.embedded;
  config.defaultRelay = build::defaultRelay;
  config.defaultAccessKey = build::defaultAccessKey;
  config.version = build::appVersion;
  config.hostName = platform::hostName;
  config.runningInstalled = runningInstalled;
  FingerprintSources sources{machineId.get(), firmware.get(), adapters.get()};
  config.fingerprint = [sources] { return machineFingerprint(sources); };

  Platform os;
  os.transport = transport.get();

  Agent agent(std::move(config), os);
  agent.quit = quit;

  // Sharing: an explicit relay must work (its refusal is fatal, embedded or
  // not); the build's defaults start sharing on their own outside embedded
  // mode, and their failure only leaves sharing off.
  if (!options.relay.empty()) {
    if (Status s = agent.start(options.relay, ""); !s.ok()) base::fatalLine(s.error().message());
  } else if (*build::defaultRelay && *build::defaultAccessKey && !start.embedded) {
    if (Status s = agent.start("", ""); !s.ok()) base::logf("compartilhamento automático: %s", s.error().message().c_str());
  }

  quit->wait();
  agent.stop();
  return 0;
}

}  // namespace agent
