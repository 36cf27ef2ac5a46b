#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

// The process environment (the Windows environment block, not the C
// runtime's copy, so that children started later see every change). No
// call blocks. The C library's environment on Linux has no lock, so
// setEnv and unsetEnv run only while no other thread reads or changes it
// (at start, before the agent's threads).
namespace platform {

// The value, or nullopt when the variable is not set (set but empty gives "").
// Any thread.
std::optional<std::string> lookupEnv(std::string_view name);
// The value, or "" when not set. Any thread.
std::string getEnv(std::string_view name);
// Sets the variable; while no other thread uses the environment.
Status setEnv(std::string_view name, std::string_view value);
// Removes the variable; removing an absent one succeeds. While no other
// thread uses the environment.
Status unsetEnv(std::string_view name);

}  // namespace platform
