#include "platform/capture_schedule.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "fakes/fake_screen.h"

namespace platform {
namespace {

using namespace std::chrono_literals;
using S = CaptureSchedule;

constexpr int kW = 8;
constexpr int kH = 3 * S::kSpacing;
const Rect kMonitor{0, 0, kW, kH};
const Rect kOther{kW, 0, 2 * kW, kH};

// A backend on a fake screen, as the Windows one: probes copy the asked rows
// of the screen, a full capture keeps a copy of the whole screen.
struct ProbedScreen {
  fakes::FakeScreen screen;
  S schedule;
  std::vector<uint8_t> last;  // the last full capture
  base::TimePoint now{};
  int fulls = 0;

  ProbedScreen() { EXPECT_TRUE(screen.capture(kMonitor).ok()); }  // fills the pixels
  PixelView view(const std::vector<uint8_t>& px, int rows) const {
    PixelView v;
    v.data = px.data();
    v.width = kW;
    v.height = rows;
    v.stride = kW * 4;
    return v;
  }
  // One tick at `now`, then time moves on by `step`: whether it captured in full.
  bool tick(const Rect& r = kMonitor, base::Duration step = 66ms) {
    const bool full = schedule.needsFull(now, r, [&](int first) {
      std::vector<uint8_t> probe;
      for (int y = first; y < kH; y += S::kSpacing) {
        probe.insert(probe.end(), screen.pixels.begin() + y * kW * 4, screen.pixels.begin() + (y + 1) * kW * 4);
      }
      EXPECT_EQ(static_cast<int>(probe.size()) / (kW * 4), S::probeRows(kH, first));
      return S::probeMatches(view(last, kH), view(probe, S::probeRows(kH, first)), first);
    });
    if (full) {
      last = screen.pixels;
      schedule.capturedFull(now, r);
      ++fulls;
    }
    now += step;
    return full;
  }
  void paintRows(int from, int count) {
    for (int y = from; y < from + count; ++y) screen.pixels[static_cast<size_t>(y) * kW * 4 + 5] ^= 0x5A;
  }
  // Ticks until a full capture; how many it took.
  int ticksToFull(base::Duration step = 66ms) {
    for (int n = 1; n <= 1000; ++n) {
      if (tick(kMonitor, step)) return n;
    }
    return -1;
  }
};

// A change of k rows painted on an idle screen is captured by the probe
// within the ticks the schedule states, and that bound is reached: every
// row and every phase of the probe's walk is tried. Ticks 1 ms apart keep
// the full period out of it.
TEST(CaptureSchedule, WorstCaseDelayFollowsTheChangesHeight) {
  struct Case {
    int rows;
    int worst;
  };
  const Case cases[] = {{1, 47}, {2, 44}, {8, 26}, {15, 5}, {16, 3}, {29, 3}, {30, 2}, {44, 2}, {45, 1}, {60, 1}};
  for (const Case c : cases) {
    SCOPED_TRACE(c.rows);
    int worst = 0;
    for (int from = 0; from < S::kSpacing; ++from) {
      for (int phase = 0; phase < S::kSpacing * S::kPhases; ++phase) {
        ProbedScreen p;
        ASSERT_TRUE(p.tick(kMonitor, 1ms));
        for (int i = 0; i < phase; ++i) p.tick(kMonitor, 1ms);
        p.paintRows(from, c.rows);
        const int n = p.ticksToFull(1ms);
        ASSERT_GE(n, 1);
        worst = std::max(worst, n);
        ASSERT_LE(n, c.worst) << "from row " << from << ", phase " << phase;
      }
    }
    EXPECT_EQ(worst, c.worst);
  }
}

// An idle screen is captured in full once per period. The period bounds a
// one-row change: within 2 s at the stream's 66 ms tick, and within a
// period and a tick when ticks are slow.
TEST(CaptureSchedule, FullPeriodBoundsIdleAndThinChanges) {
  ProbedScreen p;
  for (int i = 0; i < 300; ++i) p.tick();  // 19.8 s at 66 ms
  EXPECT_EQ(p.fulls, 11);                  // the first, then one per 29 ticks (1.914 s)

  for (const base::Duration step : {base::Duration(66ms), base::Duration(500ms)}) {
    ProbedScreen q;
    q.tick(kMonitor, step);
    for (int from = 0; from < 2 * S::kSpacing; from += 7) {
      for (int phase = 0; phase < 31; phase += 5) {
        for (int i = 0; i < phase; ++i) q.tick(kMonitor, step);
        q.paintRows(from, 1);
        const int n = q.ticksToFull(step);
        ASSERT_GE(n, 1);
        EXPECT_LE(n * step, S::kFullPeriod + step) << "from row " << from;
        if (step == 66ms) {
          EXPECT_LE(n * step, 2s) << "from row " << from;
        }
      }
    }
  }
}

// For a second after an injected input or a change of monitor every tick is
// a full capture; then probing resumes.
TEST(CaptureSchedule, WatchfulSecondAfterInputAndMonitorChange) {
  ProbedScreen p;
  p.tick();
  EXPECT_FALSE(p.tick());
  p.schedule.inputInjected(p.now);
  for (int i = 0; i < 15; ++i) EXPECT_TRUE(p.tick()) << i;  // 15 × 66 ms < 1 s
  EXPECT_TRUE(p.tick());                                     // 990 ms after the input
  EXPECT_FALSE(p.tick());

  // The first capture of another rectangle, and a second after it.
  EXPECT_TRUE(p.tick(kOther));
  for (int i = 0; i < 14; ++i) EXPECT_TRUE(p.tick(kOther)) << i;
  EXPECT_TRUE(p.tick(kOther));  // 990 ms after the change
  EXPECT_FALSE(p.tick(kOther));
}

// Rows are compared byte for byte; a probe of the wrong shape never matches.
TEST(CaptureSchedule, ProbeComparesTheSameRows) {
  const int first = 3;
  ASSERT_EQ(S::probeRows(100, first), 3);  // rows 3, 48, 93
  std::vector<uint8_t> full(kW * 4 * 100);
  for (size_t i = 0; i < full.size(); ++i) full[i] = static_cast<uint8_t>(i * 7);
  PixelView f{full.data(), kW, 100, kW * 4};
  std::vector<uint8_t> probe;
  for (int y : {3, 48, 93}) probe.insert(probe.end(), full.begin() + y * kW * 4, full.begin() + (y + 1) * kW * 4);
  PixelView pv{probe.data(), kW, 3, kW * 4};
  EXPECT_TRUE(S::probeMatches(f, pv, first));
  EXPECT_FALSE(S::probeMatches(f, pv, 4));
  probe.back() ^= 1;
  EXPECT_FALSE(S::probeMatches(f, pv, first));
  PixelView narrow{probe.data(), kW - 1, 3, kW * 4};
  EXPECT_FALSE(S::probeMatches(f, narrow, first));
}

}  // namespace
}  // namespace platform
