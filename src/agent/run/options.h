#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/flags.h"

namespace agent {

inline constexpr std::string_view kDefaultListen = "127.0.0.1:47823";

// The command line of the program. Every run mode reads its switches here.
struct Options {
  std::string relay;                            // relay address to share with at once
  std::string listen{kDefaultListen};           // address of the panel server
  bool noBrowser = false;                       // no panel window, no download offer
  bool install = false;
  bool uninstall = false;
  std::string from;                             // standalone identity kept by --install
  bool service = false;
  bool session = false;                         // helper started by the service
  bool updateWatchdog = false;
  bool embedded = false;                        // driven by a desktop app over stdio
};

struct ParsedOptions {
  Options options;
  base::ParseOutcome outcome;  // proceed, or write outcome.text and exit
};

// Parses the arguments after the program name. `program` names the program
// in the usage header.
ParsedOptions parseOptions(const std::string& program, const std::vector<std::string>& args);

// The usage text that -h prints.
std::string optionsUsage(const std::string& program);

}  // namespace agent
