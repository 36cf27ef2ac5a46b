// The program's command line: the input split at NUL bytes into
// arguments.

#include <string>
#include <vector>

#include "agent/run/options.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> args;
  std::string arg;
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      args.push_back(std::move(arg));
      arg.clear();
    } else {
      arg += static_cast<char>(data[i]);
    }
  }
  if (size) args.push_back(std::move(arg));
  const agent::ParsedOptions p = agent::parseOptions("lumesdale", args);
  if (p.outcome.proceed) {
    FUZZ_CHECK(p.outcome.text.empty());
  } else {
    FUZZ_CHECK(p.outcome.exitCode == 0 || p.outcome.exitCode == 2);
    FUZZ_CHECK(!p.outcome.text.empty());
  }
  return 0;
}
