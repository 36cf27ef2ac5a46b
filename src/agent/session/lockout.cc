#include "agent/session/lockout.h"

#include <algorithm>
#include <climits>

namespace agent {
namespace {

// The lock-out table: free attempts, first lock, doublings, ceiling.
constexpr int kFreeFailures = 4;
constexpr base::Duration kFirstLock = std::chrono::seconds(30);
constexpr int kMaxDoublings = 4;
constexpr base::Duration kLongestLock = std::chrono::seconds(300);

}  // namespace

base::Duration lockWait(int fails) {
  if (fails <= kFreeFailures) return base::Duration::zero();
  int doublings = std::min(fails - (kFreeFailures + 1), kMaxDoublings);
  return std::min(kFirstLock * (1 << doublings), base::Duration(kLongestLock));
}

base::Duration Lockout::fail(base::TimePoint now) {
  if (fails_ < INT_MAX) ++fails_;
  base::Duration wait = lockWait(fails_);
  lockedTo_ = now + wait;
  return wait;
}

}  // namespace agent
