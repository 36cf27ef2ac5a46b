#pragma once

#include <cstdint>

#include "base/sync.h"

namespace agent {

class Agent;
struct ViewerRef;

// The frame stream of viewer `v`, on its own task: a "screen" message
// before the first frame and whenever the picture's size, the monitor or
// the monitor count changes, then JPEG frames of the selected monitor
// whenever it changed, paced by the viewer's acknowledgements. Ends when the viewer goes (generation changed), when
// `ctx` (the sharing context) ends, or when a send fails; every send is
// checked against `v` as it is written, so nothing of it reaches a newer
// viewer. Paced by the agent's frameTick and captureRetry.
void stream(Agent& a, base::SignalPtr ctx, ViewerRef v);

}  // namespace agent
