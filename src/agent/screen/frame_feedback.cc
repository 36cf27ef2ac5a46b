#include "agent/screen/frame_feedback.h"

#include <algorithm>
#include <chrono>

namespace agent {
namespace {

using std::chrono::milliseconds;

constexpr auto kStallOverride = milliseconds(1500);
constexpr auto kSlowAbove = milliseconds(450);
constexpr auto kFastBelow = milliseconds(250);
constexpr int kSlowSteps = 3;
constexpr int kFastSteps = 12;
constexpr int kLastLevel = static_cast<int>(kFrameProfiles.size()) - 1;

}  // namespace

bool FrameFeedback::ready(base::TimePoint now) const {
  if (count < 2) return true;
  return now - pending[1] > kStallOverride;
}

void FrameFeedback::sent(base::TimePoint now) {
  if (count >= 2) count = 0;
  pending[static_cast<size_t>(count)] = now;
  ++count;
}

void FrameFeedback::confirm(base::TimePoint now) {
  if (count <= 0) return;
  const base::Duration delay = now - pending[0];
  pending[0] = pending[1];
  pending[1] = {};
  --count;

  if (delay > kSlowAbove) {
    fast = 0;
    if (++slow >= kSlowSteps) {
      level = std::min(level + 1, kLastLevel);
      slow = 0;
    }
  } else if (delay >= kFastBelow) {
    slow = 0;
    fast = 0;
  } else {
    slow = 0;
    if (++fast >= kFastSteps) {
      level = std::max(level - 1, 0);
      fast = 0;
    }
  }
}

}  // namespace agent
