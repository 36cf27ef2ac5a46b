#pragma once

#include <X11/Xlib.h>

#include <mutex>

namespace platform {

// Catches the X errors of the requests made while it lives. Xlib's default
// handler ends the process on any error, and some requests fail for
// ordinary reasons (a rectangle off the screen, a shared-memory segment the
// server cannot reach). The handler is process-wide, so traps are taken
// one at a time and the previous handler is put back afterwards.
class XErrorTrap {
 public:
  // kSynced: the caller's requests are all answered already and the trapped
  // ones wait for a reply of their own, so no extra round trips are needed.
  enum class Mode { kRoundTrips, kSynced };

  explicit XErrorTrap(Display* dpy, Mode mode = Mode::kRoundTrips)
      : dpy_(dpy), sync_(mode == Mode::kRoundTrips), lock_(mutex()) {
    if (sync_) XSync(dpy_, False);
    code() = 0;
    previous_ = XSetErrorHandler(&XErrorTrap::record);
  }
  ~XErrorTrap() {
    if (sync_) XSync(dpy_, False);
    XSetErrorHandler(previous_);
  }
  XErrorTrap(const XErrorTrap&) = delete;
  XErrorTrap& operator=(const XErrorTrap&) = delete;

  // The error code of the first error so far (after a round trip), 0 if none.
  int error() {
    if (sync_) XSync(dpy_, False);
    return code();
  }

 private:
  static std::mutex& mutex() {
    static std::mutex mu;
    return mu;
  }
  static int& code() {
    static int c = 0;
    return c;
  }
  static int record(Display*, XErrorEvent* e) {
    if (code() == 0) code() = e->error_code;
    return 0;
  }

  Display* dpy_;
  bool sync_;
  std::lock_guard<std::mutex> lock_;
  int (*previous_)(Display*, XErrorEvent*) = nullptr;
};

}  // namespace platform
