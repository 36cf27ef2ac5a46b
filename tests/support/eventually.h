#pragma once

#include <chrono>
#include <thread>

#include "base/sync.h"

namespace testsupport {

inline constexpr base::Duration kLimit = std::chrono::seconds(10);  // generous bound on every wait

// Asks `done` every `every` until it holds or `limit` has passed, and gives
// its last answer. For what the code under test does on threads of its own
// and tells nobody about; a wait that has a signal uses the signal.
template <class F>
bool eventually(F done, base::Duration limit = kLimit, base::Duration every = std::chrono::milliseconds(2)) {
  const base::TimePoint deadline = base::Clock::now() + limit;
  while (base::Clock::now() < deadline) {
    if (done()) return true;
    std::this_thread::sleep_for(every);
  }
  return done();
}

}  // namespace testsupport
