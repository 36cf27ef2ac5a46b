#pragma once

#include <cstddef>
#include <optional>

#include "base/sync.h"
#include "platform/screen.h"

namespace platform {

// When a screen backend whose full copy is costly (GDI's BitBlt reads the
// whole picture back from the compositor) may skip it: each tick it copies
// only a probe, one row in every kSpacing, starting at a row that moves on
// by one each tick, and compares it with the same rows of its last full
// capture. A full capture is due when the probe differs, when kFullPeriod
// has passed since the last one, for every tick within kWatchful of an
// injected input or of a change of the captured rectangle, and for the
// first capture of a rectangle.
//
// Worst-case delay of a change k consecutive rows tall painted between two
// ticks, in ticks after it is painted:
//   k >= kSpacing: 1 (every probe holds one of its rows);
//   k <  kSpacing: kSpacing + 1 - k (the probe's first row has just passed
//                  the change's rows and comes round again),
// and never more than kFullPeriod plus one tick. At the stream's 66 ms tick
// a 16-row line of text shows on the next tick (66 ms) and a one-row change
// within 16 ticks (1.06 s). Changes of other shapes are seen at least as
// soon as their tallest run of rows.
//
// A rectangle shorter than kSpacing is probed one row a tick, round its
// rows. Pure and not thread-safe: the backend holds one per capture thread
// and gives it the time.
class CaptureSchedule {
 public:
  static constexpr int kSpacing = 16;
  // The probe alone already bounds every change's delay by kSpacing ticks;
  // the period bounds it in time for a stream that ticks slowly, and a full
  // copy in 2 s is one tick in 30 at the stream's rate: an idle screen's cost
  // is then mostly the probes.
  static constexpr base::Duration kFullPeriod = base::seconds(2);
  static constexpr base::Duration kWatchful = base::seconds(1);

  // The tick at `now` for `r`: true when a full capture is due. Otherwise
  // `probe(first)` is asked to copy rows first, first + kSpacing, ...
  // (probeRows of them) and to answer whether they match the last full
  // capture (probeMatches); a mismatch or a failed copy answers false, and
  // the full capture is due.
  template <class Probe>
  bool needsFull(base::TimePoint now, const Rect& r, Probe&& probe) {
    if (fullDue(now, r)) return true;
    if (!probe(probeFirstRow(r.height()))) return true;
    offset_ = (offset_ + 1) % kSpacing;
    return false;
  }
  // Rows first, first + kSpacing, ... below height: how many.
  static int probeRows(int height, int first);
  // Whether `probe` (probeRows(full.height, first) rows of full.width
  // pixels) holds the very bytes of those rows of `full`.
  static bool probeMatches(const PixelView& full, const PixelView& probe, int first);

  // After a full capture of `r` at `now`.
  void capturedFull(base::TimePoint now, const Rect& r);
  // Input was injected at `at`.
  void inputInjected(base::TimePoint at);

 private:
  bool fullDue(base::TimePoint now, const Rect& r) const;
  int probeFirstRow(int height) const;

  std::optional<Rect> rect_;  // of the last full capture
  base::TimePoint lastFull_{};
  std::optional<base::TimePoint> watchfulUntil_;
  int offset_ = 0;
};

}  // namespace platform
