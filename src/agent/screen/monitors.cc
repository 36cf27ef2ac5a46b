#include "agent/screen/monitors.h"

#include <algorithm>
#include <utility>

namespace agent {

std::vector<Rect> orderMonitors(std::vector<platform::MonitorItem> items) {
  std::stable_sort(items.begin(), items.end(),
                   [](const platform::MonitorItem& a, const platform::MonitorItem& b) {
                     if (a.primary != b.primary) return a.primary;
                     return a.r.L < b.r.L;
                   });
  std::vector<Rect> out;
  out.reserve(items.size());
  for (const platform::MonitorItem& m : items) {
    if (m.r.L < m.r.R && m.r.T < m.r.B) out.push_back(m.r);
  }
  return out;
}

Monitors::Monitors(platform::Screen* screen, std::function<base::TimePoint()> now)
    : screen_(screen), now_(std::move(now)) {}

std::vector<Rect> Monitors::enumMonitors() {
  std::vector<platform::MonitorItem> found;
  {
    std::lock_guard lock(enumMu);
    enumList.clear();
    if (screen_) screen_->enumerate(enumList);
    found.swap(enumList);
    enumList.clear();
  }
  return orderMonitors(std::move(found));
}

std::vector<Rect> Monitors::monitors() {
  std::lock_guard lock(monMu);
  const base::TimePoint now = now_();
  if (!monCache.empty() && now - monCachedAt <= kCacheAge) return monCache;
  std::vector<Rect> fresh = enumMonitors();
  if (!fresh.empty()) {
    monCache = std::move(fresh);
    monCachedAt = now;
  }
  return monCache;
}

int Monitors::monitorCount() {
  const size_t n = monitors().size();
  return n < 1 ? 1 : static_cast<int>(n);
}

Rect Monitors::activeMonitor() {
  const std::vector<Rect> list = monitors();
  int64_t selected;
  {
    std::lock_guard lock(monMu);
    selected = monSelected;
  }
  // The list may have shrunk since the selection was made (a monitor was
  // unplugged): the primary stands in.
  if (selected >= 0 && selected < static_cast<int64_t>(list.size())) return list[static_cast<size_t>(selected)];
  if (!list.empty()) return list.front();
  Rect r;
  screenDimensions(r.R, r.B);
  return r;
}

void Monitors::selectMonitor(int64_t index) {
  std::lock_guard lock(monMu);
  monSelected = index < 0 ? 0 : index;
}

int64_t Monitors::selectedMonitor() {
  std::lock_guard lock(monMu);
  return monSelected;
}

void Monitors::screenDimensions(int32_t& width, int32_t& height) {
  width = 0;
  height = 0;
  if (screen_) screen_->primarySize(width, height);
}

}  // namespace agent
