#include "platform/tray.h"

namespace platform {

// X11 desktops have no common notification area to rely on, and the Linux
// build never ran one: its agent simply runs until it is told to quit.
std::unique_ptr<Tray> makeTray() { return nullptr; }

}  // namespace platform
