#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace platform {

// The process environment and the folders it names. Any thread; no call
// waits for anything but the environment's own lock. Changes are
// process-wide and seen by children started later.
class Environment {
 public:
  virtual ~Environment() = default;

  // The value, or nullopt when the variable is not set (set but empty
  // gives "").
  virtual std::optional<std::string> lookup(std::string_view name) = 0;
  // The value, or "" when not set.
  std::string get(std::string_view name) { return lookup(name).value_or(""); }
  virtual Status set(std::string_view name, std::string_view value) = 0;
  // Removes the variable; removing an absent one succeeds.
  virtual Status unset(std::string_view name) = 0;

  // The user's configuration folder (paths.h: userConfigDir), or an error
  // when none can be told.
  virtual Result<std::string> userConfigDir() = 0;
  // The folder for temporary files, without a trailing separator.
  virtual std::string tempDir() = 0;
};

// This process's environment, through the calls of env.h and paths.h.
std::unique_ptr<Environment> makeEnvironment();

}  // namespace platform
