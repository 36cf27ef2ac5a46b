#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "agent/machine/identity.h"
#include "agent/run/options.h"
#include "agent/timings.h"
#include "base/error.h"

namespace platform {
class Environment;
struct Facilities;
}  // namespace platform

namespace agent {

// The run modes of the one executable, chosen once at start.
enum class RunMode {
  kWatchdog,          // --update-watchdog
  kInstallFlags,      // --install / --uninstall
  kService,           // --service
  kInstaller,         // an installer build started as a standalone file
  kAlreadyInstalled,  // a second copy next to an installed one
  kAgent,             // everything else: the agent itself
};

// What the choice depends on besides the command line.
struct RunFacts {
  bool installerBuild = false;    // the build setting is exactly "1"
  bool runningInstalled = false;  // this process is the installed copy
  bool isInstalled = false;       // another, installed copy exists
};
RunFacts currentRunFacts();

// The dispatch order: watchdog, install flags, service, installer build,
// installed-copy notice, agent. Helpers and embedded starts always run the
// agent.
RunMode chooseRunMode(const Options& options, const RunFacts& facts);

// What a run mode that this build does not carry out prints (as a fatal
// line, status 1): "não disponível nesta plataforma" on Linux.
std::string_view unavailableText();

// Whether this start first looks for a newer release to offer: not for a
// session helper, an embedded agent or a start told not to open a browser.
bool offersDownload(const Options& options);

// Everything the agent record is built from, gathered before it exists.
struct AgentStart {
  Identity identity;
  bool unattended = false;  // only an installed copy runs unattended
  std::string csrf;         // the panel token
  bool embedded = false;
  bool noBrowser = false;
  std::string listen;       // the panel server's address
};

// Reads TELLVANE_CONTROL_TOKEN and removes it from `env`. Error
// "TELLVANE_CONTROL_TOKEN ausente ou curto" when shorter than 32 bytes.
Result<std::string> takeControlToken(platform::Environment& env);

// The steps before the record, on the disk and environment of `os`:
// identity (a fatal line when unreadable), the single-instance claim
// (outside embedded mode), the browser choice of a session helper, the
// unattended flag, the panel token, and in embedded mode the control token
// (a fatal line when short) and a free loopback port. nullopt when another
// agent for the identity runs: it has been asked to show its panel and this
// start ends.
std::optional<AgentStart> prepareAgentStart(const Options& options, const platform::Facilities& os);

// Once, at the start of the program: with glibc, a fixed mmap threshold,
// so that the large blocks of a session (file frames, captures) go back to
// the system when freed instead of staying in the arenas of the threads
// that used them. Elsewhere nothing.
void tuneAllocator();

// Runs the agent until the quit signal, on this platform's facilities:
// offers a newer release, prepares the start, starts sharing and the
// panel, runs the UI and shuts down. Returns the exit status. `timings`
// are the waits the agent runs with (the entry's own, see program_timings.h).
int runAgent(const Options& options, const Timings& timings = {});

}  // namespace agent
