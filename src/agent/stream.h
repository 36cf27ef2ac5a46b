#pragma once

#include <cstdint>

#include "base/sync.h"

namespace agent {

class Agent;

// The frame stream of the viewer admitted as `gen`, on its own task: a
// "screen" message before the first frame and whenever the picture's size,
// the monitor or the monitor count changes, then JPEG frames of the
// selected monitor whenever it changed, paced by the viewer's
// acknowledgements. Ends when the viewer goes (generation changed), when
// `ctx` (the sharing context) ends, or when a send fails. Paced by the
// agent's frameTick and captureRetry.
void stream(Agent& a, base::SignalPtr ctx, uint64_t gen);

}  // namespace agent
