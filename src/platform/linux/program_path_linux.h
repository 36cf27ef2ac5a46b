#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace platform {

// Full path of the executable file `name` in the first folder of PATH that
// holds one. Empty and relative entries are skipped, so a program dropped
// in the working folder is never run in place of the one meant.
std::optional<std::string> findProgram(std::string_view name);

}  // namespace platform
