#include "agent/run/run.h"

#include <cstdio>
#include <mutex>
#include <optional>
#include <thread>

#include "agent/agent.h"
#include "agent/run/build_settings.h"
#include "agent/machine/fingerprint.h"
#include "agent/machine/install_paths.h"
#include "agent/panel/instance.h"
#include "agent/machine/notices.h"
#include "agent/panel/panel_server.h"
#include "agent/panel/tray.h"
#include "platform/adapters.h"
#include "platform/browser.h"
#include "platform/clipboard.h"
#include "platform/input.h"
#include "platform/prompt.h"
#include "platform/screen.h"
#include "platform/firmware.h"
#include "platform/host_name.h"
#include "platform/machine_id.h"
#include "platform/transport.h"
#include "platform/tray.h"
#include "base/log.h"
#include "base/sync.h"
#include "platform/env.h"
#include "platform/paths.h"
#include "platform/startup.h"
#include "agent/run/download_offer_setup.h"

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

bool offersDownload(const Options& options) { return !options.session && !options.embedded && !options.noBrowser; }

std::optional<AgentStart> prepareAgentStart(const Options& options) {
  AgentStart s;
  s.identity = loadIdentity();
  // One agent per identity: a second start asks the first to show its
  // panel and ends without a word. A session helper gives an older one a
  // moment to go. The claim comes before the pending request to show the
  // panel is looked at, so a helper that loses it leaves the request to
  // the one that runs.
  if (!options.embedded &&
      !claimInstance(s.identity.ID, options.session ? base::Duration(std::chrono::seconds(10)) : base::Duration::zero())) {
    return std::nullopt;
  }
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
  // A user who takes the offered download is done with this copy.
  if (offersDownload(options) && update::OfferDownload("Lumesdale", build::appVersion, downloadOfferSetup())) return 0;
  std::optional<AgentStart> prepared = prepareAgentStart(options);
  if (!prepared) return 0;
  const AgentStart& start = *prepared;
  base::SignalPtr quit = base::makeSignal();
  if (start.embedded) quitWhenInputEnds(quit);
  auto termination = platform::watchTermination([quit] { quit->close(); });

  // The platform facilities live as long as the record that uses them.
  auto transport = platform::makeTransport();
  auto machineId = platform::makeMachineId();
  auto firmware = platform::makeFirmware();
  auto adapters = platform::makeAdapters();
  auto screen = platform::makeScreen();
  auto input = platform::makeInput();
  auto clipboard = platform::makeClipboard();
  auto browser = platform::makeBrowser();
  auto prompter = platform::makePrompter();
  (void)approvalCaption();  // fixed once, at start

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
  os.screen = screen.get();
  os.input = input.get();
  os.clipboard = clipboard.get();
  os.browser = browser.get();
  os.prompter = prompter.get();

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

  auto listener = listenPanel(agent, start.listen, start.embedded);
  if (!listener.ok()) base::fatalLine(listener.error().message());
  std::unique_ptr<PanelServer> server = std::move(listener.value());
  const std::string address = server->address();
  if (start.embedded) {
    platform::writeStandardOutput("TELLVANE_LISTEN " + address + "\n");
  }
  const std::string url = panelAddress(address, start.csrf);
  {
    std::lock_guard<std::mutex> lk(agent.mu);
    agent.panelURL = url;
  }

  // Another start of the program asks for the panel through this watch; it
  // lives until the end of the run (and ends before the browser goes).
  std::unique_ptr<ShowPanelWatch> panelWatch;
  if (!start.embedded) panelWatch = watchShowPanel(start.identity.ID, [&browser, url] { browser->open(url); }, quit);

  // The first look at the panel, a moment after start so the server is
  // already answering when the browser asks.
  std::thread opener;
  if (!start.noBrowser) {
    opener = std::thread([&browser, url, quit] {
      if (base::sleepFor(std::chrono::milliseconds(350), quit)) browser->open(url);
    });
  }
  base::logf("Tellvane agente em http://%s", address.c_str());

  std::thread serving([&] {
    Status s = server->serve();
    if (!s.ok()) {
      base::logf("interface local: %s", s.error().message().c_str());
      agent.raiseQuit();
    }
  });

  // The tray's loop holds the entry's thread until the quit signal.
  auto tray = platform::makeTray();
  runUI(agent, url, tray.get());
  agent.stop();
  server->shutdown(std::chrono::seconds(3));
  serving.join();
  if (opener.joinable()) opener.join();
  return 0;
}

}  // namespace agent
