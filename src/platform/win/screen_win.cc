#include "platform/screen.h"

#include <windows.h>

#include <algorithm>
#include <atomic>

#include "base/sync.h"
#include "platform/capture_schedule.h"

namespace platform {
namespace {

static_assert(sizeof(MONITORINFO) == 40, "MONITORINFO is 40 bytes");
static_assert(sizeof(BITMAPINFOHEADER) == 40, "BITMAPINFOHEADER is 40 bytes");

// The list the enumeration callback fills. EnumDisplayMonitors calls back on
// the calling thread before it returns, so a per-thread pointer is enough.
thread_local std::vector<MonitorItem>* enumList = nullptr;

BOOL CALLBACK enumCB(HMONITOR monitor, HDC, LPRECT, LPARAM) {
  MONITORINFO info{};
  info.cbSize = 40;
  if (GetMonitorInfoW(monitor, &info) && enumList) {
    const RECT& m = info.rcMonitor;
    enumList->push_back({{m.left, m.top, m.right, m.bottom}, (info.dwFlags & 1) != 0});
  }
  return 1;  // always on to the next monitor
}

// A memory context with a top-down 32-bit DIB section selected into it: a
// BitBlt into the context lands in `bits`, which the pipeline reads as is.
// Kept from capture to capture and rebuilt only for a new size. Released in
// the order bitmap (after deselecting it), memory context, screen context.
class CaptureTarget {
 public:
  CaptureTarget() = default;
  CaptureTarget(const CaptureTarget&) = delete;
  CaptureTarget& operator=(const CaptureTarget&) = delete;
  ~CaptureTarget() { release(); }

  // Ready for a w × h copy; errors are the capture texts.
  Result<bool> prepare(int w, int h) {
    if (bitmap_ && w == width_ && h == height_) return true;
    release();
    screen_ = GetDC(nullptr);
    if (!screen_) return Error("GetDC falhou");
    memory_ = CreateCompatibleDC(screen_);
    if (!memory_) return fail(Error("CreateCompatibleDC falhou"));
    BITMAPINFO info{};
    info.bmiHeader.biSize = 40;
    info.bmiHeader.biWidth = w;
    info.bmiHeader.biHeight = -h;  // rows top to bottom
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    bitmap_ = CreateDIBSection(memory_, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (!bitmap_ || !bits) return fail(Error("CreateCompatibleBitmap falhou"));
    previous_ = SelectObject(memory_, bitmap_);
    bits_ = static_cast<const uint8_t*>(bits);
    width_ = w;
    height_ = h;
    return true;
  }

  // Copies the w × h screen area at (x, y) to row `row` on of the section.
  // A failure drops the contexts (the desktop may have been switched), so
  // the next capture starts from a fresh screen context.
  bool copy(int row, int x, int y, int w, int h) {
    // SRCCOPY | CAPTUREBLT: layered windows are part of the picture.
    if (BitBlt(memory_, 0, row, w, h, screen_, x, y, 0x40CC0020)) return true;
    release();
    return false;
  }
  // The section's pixels once GDI has finished writing them.
  const uint8_t* bits() const {
    GdiFlush();
    return bits_;
  }
  size_t stride() const { return static_cast<size_t>(width_) * 4; }
  bool holds(int w, int h) const { return bits_ && w == width_ && h == height_; }

 private:
  Error fail(Error e) {
    release();
    return e;
  }
  void release() {
    if (memory_ && previous_) SelectObject(memory_, previous_);
    if (bitmap_) DeleteObject(bitmap_);
    if (memory_) DeleteDC(memory_);
    if (screen_) ReleaseDC(nullptr, screen_);
    screen_ = memory_ = nullptr;
    bitmap_ = nullptr;
    previous_ = nullptr;
    bits_ = nullptr;
    width_ = height_ = 0;
  }

  HDC screen_ = nullptr;
  HDC memory_ = nullptr;
  HBITMAP bitmap_ = nullptr;
  HGDIOBJ previous_ = nullptr;
  const uint8_t* bits_ = nullptr;
  int width_ = 0;
  int height_ = 0;
};

// Rows of one BitBlt of a full copy: bands of about 1 MiB. Wine reads the
// screen of one BitBlt into a temporary image of the whole rectangle, and
// the memory of a full-screen one stays with the process: at 1080p bands
// took its peak resident set from 70 to 57 MB and a changed frame from 7.7
// to 6.9 ms of CPU. The bands are copied back to back; a drawing that falls
// between two of them is a change like any other after a copy, which the
// probe or the next full copy brings.
int bandRows(int width) { return std::max(16, (1 << 20) / (width * 4)); }

class ScreenWin final : public Screen {
 public:
  void enumerate(std::vector<MonitorItem>& into) override {
    enumList = &into;
    EnumDisplayMonitors(nullptr, nullptr, enumCB, 0);
    enumList = nullptr;
  }

  void primarySize(int32_t& width, int32_t& height) override {
    width = GetSystemMetrics(SM_CXSCREEN);
    height = GetSystemMetrics(SM_CYSCREEN);
  }

  // A full copy only when the schedule says so or the probe differs;
  // otherwise the last full capture's pixels again, marked unchanged, so the
  // pipeline neither hashes nor encodes them.
  Result<PixelView> capture(const Rect& r) override {
    const int w = r.width();
    const int h = r.height();
    const base::TimePoint now = base::Clock::now();
    const base::Duration::rep input = lastInput_.load(std::memory_order_relaxed);
    if (input != seenInput_) {
      seenInput_ = input;
      schedule_.inputInjected(base::TimePoint(base::Duration(input)));
    }
    PixelView v;
    v.width = w;
    v.height = h;
    if (full_.holds(w, h) && !schedule_.needsFull(now, r, [&](int first) { return probeMatches(r, first); })) {
      v.data = full_.bits();
      v.stride = full_.stride();
      v.unchanged = true;
      return v;
    }
    Result<bool> ready = full_.prepare(w, h);
    if (!ready.ok()) return ready.error();
    const int band = bandRows(w);
    for (int y = 0; y < h; y += band) {
      if (!full_.copy(y, r.L, r.T + y, w, std::min(band, h - y))) return Error("BitBlt falhou");
    }
    schedule_.capturedFull(now, r);
    v.data = full_.bits();
    v.stride = full_.stride();
    return v;
  }

  void inputInjected() override {
    lastInput_.store(base::Clock::now().time_since_epoch().count(), std::memory_order_relaxed);
  }

 private:
  // Copies the probe's rows of `r`, one BitBlt a row, and compares them with
  // the last full capture; a failure counts as a difference.
  bool probeMatches(const Rect& r, int first) {
    const int w = r.width();
    const int rows = CaptureSchedule::probeRows(r.height(), first);
    if (rows < 1) return true;
    if (!probe_.prepare(w, CaptureSchedule::probeRows(r.height(), 0)).ok()) return false;
    for (int i = 0; i < rows; ++i) {
      if (!probe_.copy(i, r.L, r.T + first + i * CaptureSchedule::kSpacing, w, 1)) return false;
    }
    PixelView full{full_.bits(), w, r.height(), full_.stride()};
    PixelView probe{probe_.bits(), w, rows, probe_.stride()};
    return CaptureSchedule::probeMatches(full, probe, first);
  }

  CaptureTarget full_;   // the last full capture
  CaptureTarget probe_;  // the last probe's rows, one under the other
  CaptureSchedule schedule_;
  std::atomic<base::Duration::rep> lastInput_{0};  // Clock ticks of the last injected input; 0: none
  base::Duration::rep seenInput_ = 0;
};

}  // namespace

std::unique_ptr<Screen> makeScreen() { return std::make_unique<ScreenWin>(); }

}  // namespace platform
