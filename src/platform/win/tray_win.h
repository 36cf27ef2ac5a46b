#pragma once

#include <windows.h>
#include <shellapi.h>

#include <functional>
#include <memory>

#include "platform/tray.h"

namespace platform {

// The tray's one way to the shell: Shell_NotifyIconW in the program. Tests
// hand in a recorder to see what reaches the shell (every call repaints the
// icon somewhere: a frame for the viewer). Called on the loop's thread.
using ShellNotify = std::function<BOOL(DWORD message, const NOTIFYICONDATAW& data)>;

std::unique_ptr<Tray> makeTray(ShellNotify notify);

}  // namespace platform
