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
constexpr int kH = 100;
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

// A change of k rows painted on an idle screen is captured within
// kSpacing + 1 - k ticks (one tick from kSpacing rows on), and that bound is
// reached: every row and every phase of the probe's rotation is tried.
TEST(CaptureSchedule, WorstCaseDelayFollowsTheChangesHeight) {
  struct Case {
    int rows;
    int worst;
  };
  for (const Case c : {Case{1, 16}, Case{2, 15}, Case{8, 9}, Case{15, 2}, Case{16, 1}, Case{40, 1}}) {
    SCOPED_TRACE(c.rows);
    int worst = 0;
    for (int from = 0; from < 2 * S::kSpacing; ++from) {
      for (int phase = 0; phase < S::kSpacing; ++phase) {
        ProbedScreen p;
        ASSERT_TRUE(p.tick());
        for (int i = 0; i < phase; ++i) p.tick();
        p.paintRows(from, c.rows);
        const int n = p.ticksToFull();
        ASSERT_GE(n, 1);
        worst = std::max(worst, n);
        ASSERT_LE(n, c.worst) << "from row " << from;
      }
    }
    EXPECT_EQ(worst, c.worst);
  }
}

// An idle screen is captured in full once per period; a slow tick bounds a
// thin change by the period instead of the probe's rotation.
TEST(CaptureSchedule, FullPeriodBoundsIdleAndSlowTicks) {
  ProbedScreen p;
  for (int i = 0; i < 300; ++i) p.tick();  // 19.8 s at 66 ms
  EXPECT_EQ(p.fulls, 10);                  // the first, then one per 2 s

  ProbedScreen slow;
  slow.tick(kMonitor, 500ms);
  for (int from = 0; from < 32; ++from) {
    slow.paintRows(from, 1);
    const int n = slow.ticksToFull(500ms);
    EXPECT_GE(n, 1);
    EXPECT_LE(n * 500ms, S::kFullPeriod + 500ms) << "from row " << from;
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
  std::vector<uint8_t> full(kW * 4 * 40);
  for (size_t i = 0; i < full.size(); ++i) full[i] = static_cast<uint8_t>(i * 7);
  PixelView f{full.data(), kW, 40, kW * 4};
  const int first = 3;
  ASSERT_EQ(S::probeRows(40, first), 3);  // rows 3, 19, 35
  std::vector<uint8_t> probe;
  for (int y : {3, 19, 35}) probe.insert(probe.end(), full.begin() + y * kW * 4, full.begin() + (y + 1) * kW * 4);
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
