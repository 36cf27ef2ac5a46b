#include "platform/environment.h"

#include "platform/env.h"
#include "platform/paths.h"

namespace platform {
namespace {

// The calls themselves are per platform (env_*.cc, paths_*.cc); this only
// gathers them behind the interface the agent is handed.
class ProcessEnvironment final : public Environment {
 public:
  std::optional<std::string> lookup(std::string_view name) override { return lookupEnv(name); }
  Status set(std::string_view name, std::string_view value) override { return setEnv(name, value); }
  Status unset(std::string_view name) override { return unsetEnv(name); }
  Result<std::string> userConfigDir() override { return platform::userConfigDir(); }
  std::string tempDir() override { return platform::tempDir(); }
};

}  // namespace

std::unique_ptr<Environment> makeEnvironment() { return std::make_unique<ProcessEnvironment>(); }

}  // namespace platform
