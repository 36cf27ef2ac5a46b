#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include "platform/screen.h"

namespace platform {

// What the capture learns about drawing on the screen: the X DAMAGE
// extension on a real display; tests script their own.
class DamageSource {
 public:
  virtual ~DamageSource() = default;
  // Whether anything may have been drawn into `r` since the previous call
  // (true when it cannot tell). Called by the capture, under its lock.
  virtual bool drawnInto(const Rect& r) = 0;
};

// How an X11 screen copies pixels. The defaults are the product's.
struct ScreenLinuxOptions {
  // The longest time the previous pixels are reused on the damage source's
  // word alone. Some drawing paths (GL, some compositors and drivers)
  // report no damage, so after this a capture copies whatever it says.
  std::chrono::milliseconds recopyAfter{1000};
  // After a failed shared-memory set-up the plain copy serves for this
  // long; then shared memory is set up again.
  std::chrono::milliseconds shmRetryAfter{10000};
  // Built when the display opens; empty: X DAMAGE on the root window.
  std::function<std::unique_ptr<DamageSource>()> damage;
  // Makes the System V segment of `bytes` bytes for the shared image and
  // returns its id, -1 on failure; empty: shmget.
  std::function<int(size_t bytes)> makeSegment;
};

std::unique_ptr<Screen> makeScreenLinux(ScreenLinuxOptions options);

// How many times an X11 screen from makeScreen() or makeScreenLinux() has
// copied pixels from the server, through shared memory and through plain
// XGetImage; zeros for any other Screen. Lets tests see a capture answered
// from the previous pixels.
struct ScreenCopies {
  uint64_t shared = 0;
  uint64_t plain = 0;
  uint64_t total() const { return shared + plain; }
};
ScreenCopies screenCopies(Screen& screen);

}  // namespace platform
