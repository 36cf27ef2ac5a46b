#pragma once

#include "agent/timings.h"

namespace agent {

// The waits the program runs with: the documented ones. Only the soak
// build (CMake's LUMESDALE_SOAK_TIME_DIVISOR, a target of its own) compiles
// its entry with a divisor, so that dialling, registration, the back-off
// and a stalled download go that many times faster and hundreds of forced
// reconnections fit in minutes. The frame pace and the clipboard tick set
// the load rather than a wait, the write limit guards against a stuck peer
// and the approval wait is the script's to answer: those stay as they are,
// so a loaded machine does not turn into false failures.
inline Timings programTimings() {
  Timings t;
#ifdef LUMESDALE_SOAK_TIME_DIVISOR
  constexpr int kDivisor = LUMESDALE_SOAK_TIME_DIVISOR;
  static_assert(kDivisor >= 1, "LUMESDALE_SOAK_TIME_DIVISOR must be a whole number of at least 1");
  for (base::Duration* wait :
       {&t.registerWait, &t.dialHandshake, &t.backoffInitial, &t.backoffCap, &t.backoffReset, &t.downloadStall}) {
    *wait /= kDivisor;
  }
#endif
  return t;
}

}  // namespace agent
