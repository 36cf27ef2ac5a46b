#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "base/error.h"

namespace platform {

// A rectangle in virtual-screen pixels (physical pixels: the process is DPI
// aware). Right and bottom are exclusive.
struct Rect {
  int32_t L = 0;
  int32_t T = 0;
  int32_t R = 0;
  int32_t B = 0;

  int32_t width() const { return R - L; }
  int32_t height() const { return B - T; }
  friend bool operator==(const Rect&, const Rect&) = default;
};

// One monitor as the system enumerates it.
struct MonitorItem {
  Rect r;                // the full monitor area
  bool primary = false;  // the system's primary monitor
  friend bool operator==(const MonitorItem&, const MonitorItem&) = default;
};

// Captured pixels: rows from top to bottom, each pixel the bytes B, G, R and
// one ignored byte. Owned by the Screen that produced them.
struct PixelView {
  const uint8_t* data = nullptr;
  int width = 0;
  int height = 0;
  size_t stride = 0;  // bytes from one row to the next, at least width * 4
  // True only when the platform knows that nothing was drawn in the
  // rectangle since the previous capture of that same rectangle, so these
  // are that capture's very pixels (X DAMAGE tells us; GDI never does).
  bool unchanged = false;
};

// The interactive desktop's monitors and pixels.
//
// enumerate and primarySize may be called from any thread. capture is
// called from one thread at a time (the frame stream); its pixels stay
// valid until the next capture or the destruction of the Screen, so that
// a frame costs no allocation once the buffers exist.
class Screen {
 public:
  virtual ~Screen() = default;

  // Appends one item per monitor in the system's enumeration order; on
  // failure appends nothing. Callers serialise calls (Monitors::enumMu).
  virtual void enumerate(std::vector<MonitorItem>& into) = 0;
  // Width and height of the primary display; zeros when unknown.
  virtual void primarySize(int32_t& width, int32_t& height) = 0;
  // Copies `r` (width and height from 1 to 16384, checked by the caller)
  // of the virtual screen. Errors carry the capture texts: "GetDC falhou",
  // "CreateCompatibleDC falhou", "CreateCompatibleBitmap falhou",
  // "BitBlt falhou", "GetDIBits falhou".
  virtual Result<PixelView> capture(const Rect& r) = 0;
  // Input was just injected: the screen is about to change, so a backend
  // that may skip full copies makes them for a while. Any thread.
  virtual void inputInjected() {}
};

std::unique_ptr<Screen> makeScreen();

}  // namespace platform
