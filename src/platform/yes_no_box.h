#pragma once

#include <string>

namespace platform {

// Asks a yes/no question in a box with the question icon, brought to the
// foreground (MessageBoxW without an owner, MB_YESNO | MB_ICONQUESTION |
// MB_SETFOREGROUND, 0x10024), and blocks until it is answered. True only
// for Yes. Linux has no such box and answers no. Any thread; never under
// a lock.
bool askYesNoForeground(const std::string& caption, const std::string& text);

}  // namespace platform
