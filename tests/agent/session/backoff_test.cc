#include "agent/session/backoff.h"

#include <gtest/gtest.h>

#include "agent/timings.h"

namespace agent {
namespace {

using std::chrono::seconds;

Backoff agentBackoff() {
  Timings t;
  return Backoff(t.backoffInitial, t.backoffCap, t.backoffReset);
}

TEST(Backoff, FollowsTheDocumentedWaits) {
  // Each row: how long the attempt that just ended lasted, the wait after it.
  struct Step {
    int line;
    seconds lasted;
    seconds wait;
  };
  const Step steps[] = {
      {__LINE__, seconds(0), seconds(2)},   {__LINE__, seconds(15), seconds(4)},
      {__LINE__, seconds(1), seconds(8)},   {__LINE__, seconds(60), seconds(16)},  // exactly a minute: no reset
      {__LINE__, seconds(0), seconds(32)},  {__LINE__, seconds(0), seconds(32)},
      {__LINE__, seconds(59), seconds(32)}, {__LINE__, seconds(61), seconds(2)},   // a long session dropped
      {__LINE__, seconds(0), seconds(4)},   {__LINE__, seconds(300), seconds(2)},
      {__LINE__, seconds(0), seconds(4)},
  };
  Backoff b = agentBackoff();
  base::TimePoint now = base::TimePoint() + std::chrono::hours(1);
  for (const Step& s : steps) {
    SCOPED_TRACE(s.line);
    base::TimePoint start = now;
    now += s.lasted;
    EXPECT_EQ(b.next(start, now), s.wait);
    now += s.wait;
  }
}

TEST(Backoff, CurrentIsTheNextShortWait) {
  Backoff b = agentBackoff();
  EXPECT_EQ(b.current(), seconds(2));
  base::TimePoint t{};
  (void)b.next(t, t);
  EXPECT_EQ(b.current(), seconds(4));
}

}  // namespace
}  // namespace agent
