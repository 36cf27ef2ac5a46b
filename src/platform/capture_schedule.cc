#include "platform/capture_schedule.h"

#include <algorithm>
#include <cstring>

namespace platform {

bool CaptureSchedule::fullDue(base::TimePoint now, const Rect& r) const {
  if (!rect_ || *rect_ != r) return true;
  if (watchfulUntil_ && now < *watchfulUntil_) return true;
  return now - lastFull_ >= kFullPeriod;
}

int CaptureSchedule::probeFirstRow(int height) const {
  if (height <= 0) return 0;
  // A rectangle shorter than the spacing is probed from the rows it has.
  if (height < kSpacing) return tick_ % height;
  return (kPhaseStep * tick_ + tick_ / kPhases) % kSpacing;
}

int CaptureSchedule::probeRows(int height, int first) {
  return first < height ? (height - first + kSpacing - 1) / kSpacing : 0;
}

bool CaptureSchedule::probeMatches(const PixelView& full, const PixelView& probe, int first) {
  const int rows = probeRows(full.height, first);
  if (probe.width != full.width || probe.height < rows) return false;
  const size_t bytes = static_cast<size_t>(full.width) * 4;
  for (int i = 0; i < rows; ++i) {
    const uint8_t* a = full.data + static_cast<size_t>(first + i * kSpacing) * full.stride;
    const uint8_t* b = probe.data + static_cast<size_t>(i) * probe.stride;
    if (std::memcmp(a, b, bytes) != 0) return false;
  }
  return true;
}

void CaptureSchedule::capturedFull(base::TimePoint now, const Rect& r) {
  if (rect_ && *rect_ != r) watchfulUntil_ = std::max(watchfulUntil_.value_or(now), now + kWatchful);
  rect_ = r;
  lastFull_ = now;
  advance();
}

void CaptureSchedule::inputInjected(base::TimePoint at) {
  watchfulUntil_ = std::max(watchfulUntil_.value_or(at), at + kWatchful);
}

}  // namespace platform
