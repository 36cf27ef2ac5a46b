#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "base/sync.h"
#include "platform/screen.h"

namespace agent {

using Rect = platform::Rect;

// The ordered monitor list and the viewer's choice among them. The Agent
// owns one; the frame stream, the relay reader (input, "monitor" messages)
// and admission use it from their own threads.
//
// Lock order: Agent::mu, then monMu, then enumMu. selectMonitor is called
// with mu held, so nothing here may take mu.
class Monitors {
 public:
  // `screen` may be null (no display facility): the list is then empty and
  // the active monitor is the empty rectangle. `now` is the clock of the
  // 2-second cache.
  explicit Monitors(platform::Screen* screen, std::function<base::TimePoint()> now = base::Clock::now);

  // A fresh enumeration: primary first, the rest by left edge (ties keep
  // the system's order), empty rectangles left out.
  std::vector<Rect> enumMonitors();
  // The cached list, re-enumerated when older than 2 seconds. An empty
  // enumeration keeps the previous list, so the next call tries again.
  std::vector<Rect> monitors();
  // The number of monitors, at least 1.
  int monitorCount();
  // The rectangle to capture and to map input into: the selected monitor,
  // else the first, else (0, 0, primary width, primary height).
  Rect activeMonitor();
  // Stores the selection (negative gives 0). The range check against
  // monitorCount is the caller's.
  void selectMonitor(int64_t index);
  int64_t selectedMonitor();
  // Width and height of the primary display.
  void screenDimensions(int32_t& width, int32_t& height);

  static constexpr base::Duration kCacheAge = std::chrono::seconds(2);

 private:
  platform::Screen* const screen_;
  const std::function<base::TimePoint()> now_;

  std::mutex monMu;  // guards monCache, monCachedAt, monSelected
  std::vector<Rect> monCache;
  base::TimePoint monCachedAt{};
  int64_t monSelected = 0;

  std::mutex enumMu;  // guards enumList, which the enumeration fills
  std::vector<platform::MonitorItem> enumList;
};

// The enumeration order on its own: primary first, then by left edge
// (stable), empty rectangles left out.
std::vector<Rect> orderMonitors(std::vector<platform::MonitorItem> items);

}  // namespace agent
