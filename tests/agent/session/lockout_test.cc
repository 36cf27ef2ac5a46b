#include "agent/session/lockout.h"

#include <gtest/gtest.h>

namespace agent {
namespace {

using std::chrono::seconds;

TEST(Lockout, WaitGrowsWithConsecutiveFailures) {
  struct Row {
    int line;
    int fails;
    seconds wait;
  };
  const Row rows[] = {
      {__LINE__, 0, seconds(0)},   {__LINE__, 1, seconds(0)},   {__LINE__, 4, seconds(0)},
      {__LINE__, 5, seconds(30)},  {__LINE__, 6, seconds(60)},  {__LINE__, 7, seconds(120)},
      {__LINE__, 8, seconds(240)}, {__LINE__, 9, seconds(300)}, {__LINE__, 10, seconds(300)},
      {__LINE__, 1000, seconds(300)},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.line);
    EXPECT_EQ(lockWait(r.fails), r.wait);
  }
}

TEST(Lockout, FifthFailureLocksAndTimeDoesNotResetTheCount) {
  const base::TimePoint t0 = base::Clock::now();
  Lockout l;
  for (int i = 1; i <= 4; ++i) {
    EXPECT_EQ(l.fail(t0), base::Duration::zero());
    EXPECT_FALSE(l.locked(t0));
  }
  EXPECT_EQ(l.fail(t0), seconds(30));
  EXPECT_EQ(l.failures(), 5);
  EXPECT_TRUE(l.locked(t0 + seconds(29)));
  EXPECT_FALSE(l.locked(t0 + seconds(30)));

  // Long after the lock ran out, one more failure locks for twice as long.
  const base::TimePoint later = t0 + seconds(3600);
  EXPECT_FALSE(l.locked(later));
  EXPECT_EQ(l.fail(later), seconds(60));
  EXPECT_EQ(l.lockedTo(), later + seconds(60));
  EXPECT_TRUE(l.locked(later + seconds(59)));

  for (int i = 7; i <= 12; ++i) l.fail(later);
  EXPECT_EQ(l.failures(), 12);
  EXPECT_EQ(l.lockedTo(), later + seconds(300));
}

TEST(Lockout, SuccessClearsCountAndLock) {
  const base::TimePoint t0 = base::Clock::now();
  Lockout l;
  for (int i = 0; i < 8; ++i) l.fail(t0);
  ASSERT_TRUE(l.locked(t0));
  l.succeed();
  EXPECT_FALSE(l.locked(t0));
  EXPECT_EQ(l.failures(), 0);
  EXPECT_EQ(l.lockedTo(), base::TimePoint{});
  // The count starts again from the beginning.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(l.fail(t0), base::Duration::zero());
  EXPECT_EQ(l.fail(t0), seconds(30));
}

TEST(Lockout, FreshLockoutIsNeverLocked) {
  Lockout l;
  EXPECT_FALSE(l.locked(base::Clock::now()));
  EXPECT_FALSE(l.locked(base::TimePoint{}));
}

}  // namespace
}  // namespace agent
