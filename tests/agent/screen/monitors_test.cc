#include "agent/screen/monitors.h"

#include <gtest/gtest.h>

#include "fakes/fake_screen.h"

namespace agent {
namespace {

using platform::MonitorItem;

TEST(Monitors, OrderPrimaryFirstThenLeftEdge) {
  struct Case {
    int line;
    std::vector<MonitorItem> found;
    std::vector<Rect> ordered;
  };
  const Rect left{-1920, 0, 0, 1080}, primary{0, 0, 1920, 1080}, right{1920, 0, 3840, 1080};
  const Rect below{0, 1080, 1920, 2160};
  const Case cases[] = {
      // A secondary to the left of the primary is still index 1.
      {__LINE__, {{left, false}, {primary, true}}, {primary, left}},
      // Primary in the middle: primary, leftmost, rightmost.
      {__LINE__, {{right, false}, {primary, true}, {left, false}}, {primary, left, right}},
      // Equal left edges keep the system's order.
      {__LINE__, {{primary, true}, {below, false}, {right, false}, {{0, -1080, 1920, 0}, false}},
       {primary, below, {0, -1080, 1920, 0}, right}},
      // Empty rectangles are left out.
      {__LINE__, {{primary, true}, {{100, 0, 100, 50}, false}, {{0, 5, 10, 5}, false}}, {primary}},
      {__LINE__, {{{5, 5, 5, 5}, true}}, {}},
      // No primary reported: by left edge alone.
      {__LINE__, {{right, false}, {left, false}}, {left, right}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    fakes::FakeScreen screen;
    screen.items = c.found;
    Monitors m(&screen);
    EXPECT_EQ(m.enumMonitors(), c.ordered);
  }
}

struct MonitorsCache : ::testing::Test {
  base::TimePoint now = base::TimePoint() + std::chrono::hours(1);
  fakes::FakeScreen screen;
  Monitors m{&screen, [this] { return now; }};
};

TEST_F(MonitorsCache, ListIsKeptTwoSecondsAndEmptyEnumerationKeepsIt) {
  screen.items = {{{0, 0, 1920, 1080}, true}, {{1920, 0, 3840, 1080}, false}};
  EXPECT_EQ(m.monitorCount(), 2);
  EXPECT_EQ(screen.enumerations, 1);
  now += std::chrono::seconds(2);
  EXPECT_EQ(m.monitorCount(), 2);
  EXPECT_EQ(screen.enumerations, 1);

  // A monitor unplugged: seen once the cache has aged.
  screen.items.pop_back();
  now += std::chrono::milliseconds(1);
  EXPECT_EQ(m.monitorCount(), 1);
  EXPECT_EQ(screen.enumerations, 2);

  // Enumeration fails: the old list stays, and every call tries again.
  screen.items.clear();
  now += std::chrono::seconds(3);
  EXPECT_EQ(m.monitors(), (std::vector<Rect>{{0, 0, 1920, 1080}}));
  EXPECT_EQ(m.monitors().size(), 1u);
  EXPECT_EQ(screen.enumerations, 4);
}

TEST_F(MonitorsCache, ActiveMonitorFallsBackToFirstThenPrimarySize) {
  screen.items = {{{-1280, 0, 0, 1024}, false}, {{0, 0, 1920, 1080}, true}};
  screen.primaryWidth = 1920;
  screen.primaryHeight = 1080;
  EXPECT_EQ(m.activeMonitor(), (Rect{0, 0, 1920, 1080}));
  m.selectMonitor(1);
  EXPECT_EQ(m.selectedMonitor(), 1);
  EXPECT_EQ(m.activeMonitor(), (Rect{-1280, 0, 0, 1024}));

  // The selected monitor was unplugged: the first (the primary) stands in.
  m.selectMonitor(5);
  EXPECT_EQ(m.activeMonitor(), (Rect{0, 0, 1920, 1080}));
  m.selectMonitor(-3);
  EXPECT_EQ(m.selectedMonitor(), 0);

  // Nothing enumerated, ever: the primary display's size at the origin.
  fakes::FakeScreen bare;
  bare.primaryWidth = 1366;
  bare.primaryHeight = 768;
  Monitors none(&bare);
  EXPECT_EQ(none.monitorCount(), 1);
  EXPECT_EQ(none.activeMonitor(), (Rect{0, 0, 1366, 768}));
  Monitors noScreen(nullptr);
  EXPECT_EQ(noScreen.monitorCount(), 1);
  EXPECT_EQ(noScreen.activeMonitor(), (Rect{}));
}

}  // namespace
}  // namespace agent
