#include "agent/screen/frame_feedback.h"

#include <gtest/gtest.h>

namespace agent {
namespace {

using std::chrono::milliseconds;

const base::TimePoint t0 = base::TimePoint() + std::chrono::hours(1);

// Sends one frame at `at` and acknowledges it `delay` later.
void roundTrip(FrameFeedback& f, base::TimePoint& at, milliseconds delay) {
  f.sent(at);
  f.confirm(at + delay);
  at += milliseconds(1000);
}

TEST(FrameFeedback, ProfilesByLevel) {
  ASSERT_EQ(kFrameProfiles.size(), 3u);
  EXPECT_EQ(kFrameProfiles[0], (FrameProfile{1920, 62}));
  EXPECT_EQ(kFrameProfiles[1], (FrameProfile{1600, 58}));
  EXPECT_EQ(kFrameProfiles[2], (FrameProfile{1366, 54}));
  FrameFeedback f;
  EXPECT_EQ(f.profile(), kFrameProfiles[0]);
}

TEST(FrameFeedback, DelayClassesAndStreaks) {
  struct Case {
    int line;
    int slowBefore, fastBefore;
    int delayMs;
    int slowAfter, fastAfter;
  };
  const Case cases[] = {
      {__LINE__, 2, 0, 450, 0, 0},  // exactly 450: neutral, resets the slow streak
      {__LINE__, 0, 5, 450, 0, 0},
      {__LINE__, 0, 11, 250, 0, 0},  // exactly 250: neutral, resets the fast streak
      {__LINE__, 0, 4, 451, 1, 0},   // slow breaks a fast streak
      {__LINE__, 1, 0, 451, 2, 0},
      {__LINE__, 2, 0, 249, 0, 1},  // fast breaks a slow streak
      {__LINE__, 0, 3, 249, 0, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    FrameFeedback f;
    f.level = 1;
    f.slow = c.slowBefore;
    f.fast = c.fastBefore;
    f.sent(t0);
    f.confirm(t0 + milliseconds(c.delayMs));
    EXPECT_EQ(f.slow, c.slowAfter);
    EXPECT_EQ(f.fast, c.fastAfter);
    EXPECT_EQ(f.level, 1);
    EXPECT_EQ(f.count, 0);
  }
}

TEST(FrameFeedback, LevelStepsAndBounds) {
  FrameFeedback f;
  base::TimePoint at = t0;
  for (int i = 0; i < 3; ++i) roundTrip(f, at, milliseconds(600));
  EXPECT_EQ(f.level, 1);
  EXPECT_EQ(f.slow, 0);
  for (int i = 0; i < 6; ++i) roundTrip(f, at, milliseconds(600));
  EXPECT_EQ(f.level, 2);  // three slow ones at level 2 keep it there
  EXPECT_EQ(f.slow, 0);

  for (int i = 0; i < 11; ++i) roundTrip(f, at, milliseconds(100));
  EXPECT_EQ(f.level, 2);
  EXPECT_EQ(f.fast, 11);
  roundTrip(f, at, milliseconds(300));  // one neutral: nothing gained
  EXPECT_EQ(f.level, 2);
  EXPECT_EQ(f.fast, 0);
  EXPECT_EQ(f.slow, 0);

  for (int i = 0; i < 12; ++i) roundTrip(f, at, milliseconds(100));
  EXPECT_EQ(f.level, 1);
  EXPECT_EQ(f.fast, 0);
  for (int i = 0; i < 24; ++i) roundTrip(f, at, milliseconds(100));
  EXPECT_EQ(f.level, 0);  // never below 0
}

TEST(FrameFeedback, AcknowledgementWithNothingPendingChangesNothing) {
  FrameFeedback f;
  f.slow = 2;
  f.fast = 0;
  f.level = 1;
  f.confirm(t0);
  EXPECT_EQ(f.count, 0);
  EXPECT_EQ(f.slow, 2);
  EXPECT_EQ(f.level, 1);
}

TEST(FrameFeedback, AcknowledgementsMatchOldestFirst) {
  FrameFeedback f;
  f.sent(t0);
  f.sent(t0 + milliseconds(400));
  EXPECT_FALSE(f.ready(t0 + milliseconds(500)));
  f.confirm(t0 + milliseconds(500));  // 500 ms after the first frame: slow
  EXPECT_EQ(f.slow, 1);
  EXPECT_EQ(f.count, 1);
  EXPECT_EQ(f.pending[0], t0 + milliseconds(400));
  EXPECT_TRUE(f.ready(t0 + milliseconds(500)));
  f.confirm(t0 + milliseconds(600));  // 200 ms after the second: fast
  EXPECT_EQ(f.fast, 1);
  EXPECT_EQ(f.slow, 0);
  EXPECT_EQ(f.count, 0);
}

TEST(FrameFeedback, StalledViewerWindowStartsOverAfterOneAndAHalfSeconds) {
  FrameFeedback f;
  EXPECT_TRUE(f.ready(t0));
  f.sent(t0);
  EXPECT_TRUE(f.ready(t0 + milliseconds(66)));
  const base::TimePoint second = t0 + milliseconds(66);
  f.sent(second);
  EXPECT_FALSE(f.ready(second + milliseconds(66)));
  EXPECT_FALSE(f.ready(second + milliseconds(1500)));  // not yet "more than" 1.5 s
  EXPECT_TRUE(f.ready(second + milliseconds(1501)));

  const base::TimePoint third = second + milliseconds(1600);
  f.sent(third);
  EXPECT_EQ(f.count, 1);
  EXPECT_EQ(f.pending[0], third);
  EXPECT_TRUE(f.ready(third + milliseconds(1)));
  // The forgotten frames no longer count: this acknowledgement is third's.
  f.confirm(third + milliseconds(100));
  EXPECT_EQ(f.fast, 1);
  EXPECT_EQ(f.count, 0);
}

}  // namespace
}  // namespace agent
