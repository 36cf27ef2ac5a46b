#pragma once

// Shared by the Linux notice and prompt: both show their boxes through the
// zenity program when the desktop has it.

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace platform::zenity {

// Whether a box can appear: a Wayland display is named, or the X display
// named by DISPLAY accepts a connection. zenity without a display exits as
// if Cancel had been chosen, so it is never started without one.
bool displayReachable();

// Starts zenity (the path found on PATH) with `args`, standard input and
// output on /dev/null, standard error too (GTK's chatter is not ours to
// log). The caller reaps the child.
Result<pid_t> spawn(const std::string& program, const std::vector<std::string>& args);

}  // namespace platform::zenity
