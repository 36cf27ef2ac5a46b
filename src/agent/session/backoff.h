#pragma once

#include "base/sync.h"

namespace agent {

// The wait between two relay connection attempts. Pure: it is told when an
// attempt started and when it ended, and never reads the clock or sleeps.
// With the defaults the waits run 2, 4, 8, 16, 32, 32, ... seconds, and go
// back to 2 seconds after an attempt that lasted more than a minute (a
// session that was up for a while dropping is not a relay in trouble).
class Backoff {
 public:
  Backoff(base::Duration initial, base::Duration cap, base::Duration resetAfter);

  // The wait to apply after an attempt that ran from `attemptStart` to
  // `attemptEnd`; advances the sequence for the attempt after that.
  base::Duration next(base::TimePoint attemptStart, base::TimePoint attemptEnd);

  // The wait that next would return for a short attempt.
  base::Duration current() const { return current_; }

 private:
  base::Duration initial_;
  base::Duration cap_;
  base::Duration resetAfter_;
  base::Duration current_;
};

}  // namespace agent
