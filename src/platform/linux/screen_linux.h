#pragma once

#include <cstdint>

#include "platform/screen.h"

namespace platform {

// How many times an X11 screen from makeScreen() has copied pixels from the
// server; 0 for any other Screen. Lets tests see a capture answered from
// the previous pixels.
uint64_t screenCopies(Screen& screen);

}  // namespace platform
