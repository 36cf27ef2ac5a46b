#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

// The process environment (the Windows environment block, not the C
// runtime's copy, so that children started later see every change).
namespace platform {

// The value, or nullopt when the variable is not set (set but empty gives "").
std::optional<std::string> lookupEnv(std::string_view name);
// The value, or "" when not set.
std::string getEnv(std::string_view name);
Status setEnv(std::string_view name, std::string_view value);
// Removes the variable; removing an absent one succeeds.
Status unsetEnv(std::string_view name);

}  // namespace platform
