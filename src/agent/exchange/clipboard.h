#pragma once

#include <cstddef>

#include "platform/clipboard.h"

namespace agent {

// Texts from the viewer that may wait for the clipboard task.
inline constexpr size_t kClipInCapacity = 4;

// Longest text (in code points, each invalid byte counting as one) that
// the viewer may put on the local clipboard; longer ones are dropped.
inline constexpr size_t kClipboardTextMax = platform::kClipboardLimit;

}  // namespace agent
