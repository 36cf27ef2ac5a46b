#include "agent/session/backoff.h"

namespace agent {

Backoff::Backoff(base::Duration initial, base::Duration cap, base::Duration resetAfter)
    : initial_(initial), cap_(cap), resetAfter_(resetAfter), current_(initial) {}

base::Duration Backoff::next(base::TimePoint attemptStart, base::TimePoint attemptEnd) {
  if (attemptEnd - attemptStart > resetAfter_) current_ = initial_;
  base::Duration wait = current_;
  // Doubling stops once the wait has reached the cap, which is why the
  // longest wait is the first doubled value at or past it (32 s, not 30 s).
  if (current_ < cap_) current_ *= 2;
  return wait;
}

}  // namespace agent
