#pragma once

#include <chrono>
#include <cstdint>

#include "base/sync.h"

namespace agent {

class Agent;

// The waits of the frame stream; tests scale them down.
struct StreamTimings {
  base::Duration tick = std::chrono::milliseconds(66);           // at most one frame per tick
  base::Duration captureRetry = std::chrono::milliseconds(500);  // pause after a failed capture
};

// The frame stream of the viewer admitted as `gen`, on its own task: a
// "screen" message before the first frame and whenever the picture's size,
// the monitor or the monitor count changes, then JPEG frames of the
// selected monitor whenever it changed, paced by the viewer's
// acknowledgements. Ends when the viewer goes (generation changed), when
// `ctx` (the sharing context) ends, or when a send fails.
void stream(Agent& a, base::SignalPtr ctx, uint64_t gen, StreamTimings timings = {});

}  // namespace agent
