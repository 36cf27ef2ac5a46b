// The program's entry: start-up of process-wide state, the command line,
// and the choice of run mode.
#include <string>
#include <vector>

#include "agent/install/install_entry.h"
#include "agent/run/options.h"
#include "agent/run/program_timings.h"
#include "agent/run/run.h"
#include "agent/service/service.h"
#include "agent/update/rollback.h"
#include "base/log.h"
#include "platform/paths.h"
#include "platform/startup.h"
#include "secure/init.h"

namespace {

int lumesdaleMain(const std::vector<std::string>& args) {
  agent::tuneAllocator();
  platform::attachParentConsole();
  secure::Init();
  platform::setDpiAwareness();

  std::string program = args.empty() ? "lumesdale" : args[0];
  std::vector<std::string> rest;
  if (!args.empty()) rest.assign(args.begin() + 1, args.end());
  agent::ParsedOptions parsed = agent::parseOptions(program, rest);
  if (!parsed.outcome.proceed) {
    platform::writeStandardError(parsed.outcome.text);
    return parsed.outcome.exitCode;
  }

  const agent::Options& o = parsed.options;
  switch (agent::chooseRunMode(o, agent::currentRunFacts())) {
    case agent::RunMode::kAgent:
      return agent::runAgent(o, agent::programTimings());
    case agent::RunMode::kInstallFlags:
      if (!platform::kInstallable) break;
      agent::handleInstallFlags(o.install, o.uninstall, o.from);  // ends the process
      break;
    case agent::RunMode::kInstaller:
      if (!platform::kInstallable) break;
      agent::runInstaller();
      return 0;
    case agent::RunMode::kAlreadyInstalled:
      if (!platform::kInstallable) break;
      agent::alreadyInstalledNotice();
      return 0;
    case agent::RunMode::kService:
      if (agent::runServiceIfRequested(o.service)) return 0;
      break;
    case agent::RunMode::kWatchdog:
      if (!platform::kInstallable) break;
      agent::runWatchdog();
      return 0;
  }
  base::fatalLine(std::string(agent::unavailableText()));
}

}  // namespace

#ifdef _WIN32
// Linked with -municode; the arguments are read again from GetCommandLineW.
int wmain(int, wchar_t**) { return lumesdaleMain(platform::commandLine(0, nullptr)); }
#else
int main(int argc, char** argv) { return lumesdaleMain(platform::commandLine(argc, argv)); }
#endif
