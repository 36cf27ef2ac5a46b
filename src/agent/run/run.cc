#include "agent/run/run.h"

#include <cstdio>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <mutex>
#include <optional>
#include <thread>

#include "agent/agent.h"
#include "agent/machine/fingerprint.h"
#include "agent/machine/install_paths.h"
#include "agent/machine/notices.h"
#include "agent/panel/instance.h"
#include "agent/panel/panel_server.h"
#include "agent/panel/tray.h"
#include "agent/build_settings.h"
#include "agent/run/download_offer_setup.h"
#include "agent/run/install_request.h"
#include "base/log.h"
#include "base/sync.h"
#include "platform/facilities.h"
#include "platform/elevation.h"
#include "platform/host_name.h"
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

// What ends the run besides the panel and the tray: the system or the
// user asking the process to end, and in embedded mode the end of our
// standard input. The watch lives until the run ends.
std::unique_ptr<platform::TerminationWatch> watchForQuit(const AgentStart& start, const base::SignalPtr& quit) {
  if (start.embedded) quitWhenInputEnds(quit);
  return platform::watchTermination([quit] { quit->close(); });
}

// The record's settings: the prepared start, the build's settings, and the
// facts asked afresh at every registration.
AgentConfig agentConfig(const AgentStart& start, const platform::Facilities& os) {
  AgentConfig config;
  config.id = start.identity.Id;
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
  if (platform::kInstallable) {
    // The elevated installer keeps this copy's identity: the file it was
    // read from, as the environment named it at start.
    config.requestInstall = [file = identityPath(*os.env)] { return requestInstall(platform::runElevated, file); };
  }
  // The sources belong to the facilities, which the record owns for as
  // long as it asks for the fingerprint.
  FingerprintSources sources{os.machineId.get(), os.firmware.get(), os.adapters.get()};
  config.fingerprint = [sources] { return machineFingerprint(sources); };
  return config;
}

// Sharing at start: an explicit relay must work (its refusal is fatal,
// embedded or not); the build's defaults start sharing on their own
// outside embedded mode, and their failure only leaves sharing off.
void startSharing(Agent& agent, const Options& options, const AgentStart& start) {
  if (!options.relay.empty()) {
    if (Status s = agent.start(options.relay, ""); !s.ok()) base::fatalLine(s.error().message());
  } else if (*build::defaultRelay && *build::defaultAccessKey && !start.embedded) {
    if (Status s = agent.start("", ""); !s.ok()) base::logf("compartilhamento automático: %s", s.error().message().c_str());
  }
}

// The local panel while the agent runs.
struct RunningPanel {
  std::unique_ptr<PanelServer> server;
  std::string url;
  // Another start of the program asks for the panel through this watch.
  std::unique_ptr<ShowPanelWatch> watch;
  std::thread opener;   // the first look at the panel
  std::thread serving;  // the server's loop; its failure ends the run
};

// The panel server on its address (a fatal line when it cannot listen),
// the address told to a controlling program in embedded mode and kept in
// the record, the watch for other starts, the browser, and the serving.
RunningPanel startPanel(Agent& agent, const AgentStart& start) {
  RunningPanel panel;
  auto listener = listenPanel(agent, start.listen, start.embedded);
  if (!listener.ok()) base::fatalLine(listener.error().message());
  panel.server = std::move(listener.value());
  const std::string address = panel.server->address();
  if (start.embedded) {
    platform::writeStandardOutput("TELLVANE_LISTEN " + address + "\n");
  }
  panel.url = panelAddress(address, start.csrf);
  {
    std::lock_guard<std::mutex> lk(agent.mu);
    agent.panelUrl = panel.url;
  }
  platform::Browser* browser = agent.os.browser.get();
  const base::SignalPtr quit = agent.quitSignal();
  if (!start.embedded) {
    panel.watch = watchShowPanel(start.identity.Id, [browser, url = panel.url] { browser->open(url); }, quit);
  }
  // A moment after start, so the server is already answering when the
  // browser asks.
  if (!start.noBrowser) {
    panel.opener = std::thread([browser, url = panel.url, quit] {
      if (base::sleepFor(std::chrono::milliseconds(350), quit)) browser->open(url);
    });
  }
  base::logf("Tellvane agente em http://%s", address.c_str());
  panel.serving = std::thread([&agent, server = panel.server.get()] {
    Status s = server->serve();
    if (!s.ok()) {
      base::logf("interface local: %s", s.error().message().c_str());
      agent.raiseQuit();
    }
  });
  return panel;
}

// Sharing off, the panel's server stopped and its threads joined; the
// watch for other starts ends before the record and its browser go.
void shutDown(Agent& agent, RunningPanel& panel) {
  agent.stop();
  panel.server->shutdown(std::chrono::seconds(3));
  panel.serving.join();
  if (panel.opener.joinable()) panel.opener.join();
  panel.watch.reset();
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

Result<std::string> takeControlToken(platform::Environment& env) {
  std::string token = env.get(kControlTokenVar);
  if (token.size() < kMinControlToken) return Error("TELLVANE_CONTROL_TOKEN ausente ou curto");
  (void)env.unset(kControlTokenVar);  // children never see it
  return token;
}

bool offersDownload(const Options& options) { return !options.session && !options.embedded && !options.noBrowser; }

std::optional<AgentStart> prepareAgentStart(const Options& options, const platform::Facilities& os) {
  AgentStart s;
  s.identity = loadIdentity(*os.files, *os.env);
  // One agent per identity: a second start asks the first to show its
  // panel and ends without a word. A session helper gives an older one a
  // moment to go. The claim comes before the pending request to show the
  // panel is looked at, so a helper that loses it leaves the request to
  // the one that runs.
  if (!options.embedded &&
      !claimInstance(s.identity.Id, options.session ? base::Duration(std::chrono::seconds(10)) : base::Duration::zero())) {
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
    Result<std::string> token = takeControlToken(*os.env);
    if (!token.ok()) base::fatalLine(token.error().message());
    s.csrf = *token;
    s.embedded = true;
    s.listen = "127.0.0.1:0";
    s.noBrowser = true;
  }
  return s;
}

void tuneAllocator() {
#if defined(__GLIBC__)
  // glibc raises its threshold to the largest mapped block freed so far;
  // after that, blocks of that size come from the arenas of the threads
  // that ask, and a finished viewer's threads left a few megabytes there
  // per session.
  mallopt(M_MMAP_THRESHOLD, 256 * 1024);
#endif
}

int runAgent(const Options& options, const Timings& timings) {
  // A user who takes the offered download is done with this copy.
  if (offersDownload(options) && update::OfferDownload("Lumesdale", build::appVersion, downloadOfferSetup())) return 0;
  platform::Facilities os = platform::makeFacilities();
  std::optional<AgentStart> prepared = prepareAgentStart(options, os);
  if (!prepared) return 0;
  const AgentStart& start = *prepared;
  (void)approvalCaption();  // fixed once, at start
  base::SignalPtr quit = base::makeSignal();
  std::unique_ptr<platform::TerminationWatch> termination = watchForQuit(start, quit);
  AgentConfig config = agentConfig(start, os);
  Agent agent(std::move(config), std::move(os), timings, quit);
  startSharing(agent, options, start);
  RunningPanel panel = startPanel(agent, start);
  // The tray's loop holds the entry's thread until the quit signal.
  runUi(agent, panel.url, agent.os.tray.get());
  shutDown(agent, panel);
  return 0;
}

}  // namespace agent
