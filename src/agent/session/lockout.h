#pragma once

#include "base/sync.h"

namespace agent {

// How long no handshake may start after the `fails`-th failed proof of the
// access code in a row: nothing for the first four, then 30 s doubling with
// every further failure up to 300 s (30, 60, 120, 240, then 300 from the
// ninth on).
base::Duration lockWait(int fails);

// Failed proofs of the access code in a row, across viewers, and the lock
// they impose. Time passing never resets the count: only a success does.
// A plain value; the agent keeps it beside the viewer's state, under mu.
class Lockout {
 public:
  // True while a lock is in force at `now`.
  bool locked(base::TimePoint now) const { return now < lockedTo_; }
  // Counts one more failure at `now` and locks until now + lockWait of the
  // new count. Returns that wait (zero while no lock is due).
  base::Duration fail(base::TimePoint now);
  // A right answer: no failures, no lock.
  void succeed() {
    fails_ = 0;
    lockedTo_ = {};
  }

  int failures() const { return fails_; }
  // The end of the lock; the zero time point when there is none.
  base::TimePoint lockedTo() const { return lockedTo_; }

 private:
  int fails_ = 0;
  base::TimePoint lockedTo_{};
};

}  // namespace agent
