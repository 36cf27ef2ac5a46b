#pragma once

#include <cstddef>
#include <optional>

#include "base/sync.h"
#include "platform/screen.h"

namespace platform {

// When a screen backend whose full copy is costly (GDI's BitBlt reads the
// whole picture back from the compositor) may skip it: each tick it copies
// only a probe, one row in every kSpacing, and compares it with the same
// rows of its last full capture. A full capture is due when the probe
// differs, when kFullPeriod has passed since the last one, for every tick
// within kWatchful of an injected input or of a change of the captured
// rectangle, and for the first capture of a rectangle.
//
// The probe's first row walks the spacing in kPhases phases kPhaseStep
// rows apart, and moves on by one row every kPhases ticks: tick n starts at
// (kPhaseStep * n + n / kPhases) mod kSpacing. Any kPhases ticks in a row
// then leave no gap of more than kPhaseStep rows unlooked at, and every row
// comes round. One BitBlt costs about the same for one row as for sixteen
// (under Wine about 60 µs either way), so a probe costs one BitBlt a row:
// 24 at 1080 rows, where one row in 16 took 68.
//
// Worst-case delay of a change k consecutive rows tall painted between two
// ticks, in ticks after it is painted, from the probe alone:
//   k >= 45:       1 (every probe holds one of its rows);
//   30 <= k < 45:  2;
//   16 <= k < 30:  3;
//   k < 16:        50 - 3k (47 for one row),
// and never more than kFullPeriod plus one tick. At the stream's 66 ms tick
// a 16-row line of text shows within 3 ticks (198 ms) and a one-row change
// within 1.97 s (the period). Changes of other shapes are seen at least as
// soon as their tallest run of rows.
//
// A rectangle shorter than kSpacing is probed one row a tick, round its
// rows. Pure and not thread-safe: the backend holds one per capture thread
// and gives it the time.
class CaptureSchedule {
 public:
  static constexpr int kPhases = 3;
  static constexpr int kPhaseStep = 15;
  static constexpr int kSpacing = kPhases * kPhaseStep;
  // The longest period that bounds one row by 2 s at the stream's 66 ms
  // tick (the copy falls on the first tick at least a period after the last
  // one). Under Wine a full copy at 1080p costs 1.3 to 1.5 ms of CPU in
  // bands (7 to 9 ms as one BitBlt) against 0.7 ms for a probe, so the
  // period is a small part of an idle screen's cost; on Windows the copy
  // reads the picture back from the compositor and costs more, which the
  // longest period keeps rare.
  static constexpr base::Duration kFullPeriod = base::milliseconds(1900);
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
    advance();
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
  void advance() { tick_ = (tick_ + 1) % (kSpacing * kPhases); }

  std::optional<Rect> rect_;  // of the last full capture
  base::TimePoint lastFull_{};
  std::optional<base::TimePoint> watchfulUntil_;
  int tick_ = 0;  // of the probe's walk, 0 to kSpacing * kPhases - 1
};

}  // namespace platform
