#pragma once

#include <array>

#include "base/sync.h"

namespace agent {

// One quality level: the largest frame width in pixels and the JPEG quality.
struct FrameProfile {
  int width = 0;
  int quality = 0;
  friend bool operator==(const FrameProfile&, const FrameProfile&) = default;
};

// The quality levels, best first; a session starts at level 0 and moves one
// level at a time as the viewer's acknowledgements slow down or speed up.
inline constexpr std::array<FrameProfile, 3> kFrameProfiles = {{
    {1920, 62},
    {1600, 58},
    {1366, 54},
}};

// Frame pacing and quality state of one viewer (the `video` field of
// PeerState), guarded by Agent::mu. Value-initialised at every handshake
// and end of session. Every operation takes the current time, so the rules
// are plain arithmetic over explicit times.
struct FrameFeedback {
  std::array<base::TimePoint, 2> pending{};  // send times not yet acknowledged, oldest first
  int count = 0;                             // entries of pending in use, 0 to 2
  int level = 0;                             // quality level, 0 (best) to 2
  int slow = 0;                              // acknowledgements in a row slower than 450 ms
  int fast = 0;                              // acknowledgements in a row faster than 250 ms

  // May a frame go now: fewer than two frames unacknowledged, or the newer
  // one is older than 1.5 seconds (a stalled viewer is not waited on).
  bool ready(base::TimePoint now) const;
  // Records a frame being sent. A full window that `ready` overrode is
  // forgotten, so the new frame starts it over.
  void sent(base::TimePoint now);
  // Records one acknowledgement (the oldest pending frame) and adapts the
  // level: three slow ones in a row step down, twelve fast ones step up.
  // An acknowledgement with nothing pending changes nothing.
  void confirm(base::TimePoint now);

  const FrameProfile& profile() const { return kFrameProfiles[static_cast<size_t>(level)]; }
};

}  // namespace agent
