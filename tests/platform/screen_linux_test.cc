#include <gtest/gtest.h>

#include <sys/ipc.h>
#include <sys/shm.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "agent/screen/frame.h"
#include "agent/screen/monitors.h"
#include "platform/linux/screen_linux.h"
#include "platform/screen.h"

// X11 last: its macros (Status, None, Bool) would break the headers above.
#include <X11/Xlib.h>

namespace platform {
namespace {

// Paints the root window directly; without a window manager nothing covers it.
class RootPainter {
 public:
  RootPainter() : dpy_(XOpenDisplay(nullptr)) {
    if (!dpy_) return;
    root_ = DefaultRootWindow(dpy_);
    gc_ = XCreateGC(dpy_, root_, 0, nullptr);
    XSetSubwindowMode(dpy_, gc_, IncludeInferiors);
  }
  ~RootPainter() {
    if (!dpy_) return;
    XFreeGC(dpy_, gc_);
    XCloseDisplay(dpy_);
  }
  bool ok() const { return dpy_ != nullptr; }
  int width() const { return DisplayWidth(dpy_, DefaultScreen(dpy_)); }
  int height() const { return DisplayHeight(dpy_, DefaultScreen(dpy_)); }
  void fill(int x, int y, int w, int h, unsigned long rgb) {
    XSetForeground(dpy_, gc_, rgb);
    XFillRectangle(dpy_, root_, gc_, x, y, static_cast<unsigned>(w), static_cast<unsigned>(h));
    XSync(dpy_, False);
  }

 private:
  Display* dpy_;
  Window root_ = 0;
  GC gc_ = nullptr;
};

uint32_t rgbAt(const PixelView& v, int x, int y) {
  const uint8_t* p = v.data + v.stride * static_cast<size_t>(y) + static_cast<size_t>(x) * 4;
  return (uint32_t{p[2]} << 16) | (uint32_t{p[1]} << 8) | p[0];
}

TEST(ScreenLinux, CapturesWhatIsPaintedAndListsTheScreen) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display";
  RootPainter paint;
  ASSERT_TRUE(paint.ok());
  paint.fill(0, 0, 400, 300, 0x000000);
  paint.fill(10, 20, 50, 30, 0xFF8000);
  paint.fill(60, 20, 50, 30, 0x0040C0);
  paint.fill(10, 50, 100, 20, 0x11AA22);

  std::unique_ptr<Screen> screen = makeScreen();
  agent::Monitors monitors(screen.get());
  const std::vector<Rect> list = monitors.enumMonitors();
  ASSERT_FALSE(list.empty());
  EXPECT_EQ(list.front(), (Rect{0, 0, paint.width(), paint.height()}));
  int32_t w = 0, h = 0;
  screen->primarySize(w, h);
  EXPECT_EQ(w, paint.width());
  EXPECT_EQ(h, paint.height());

  for (int round = 0; round < 2; ++round) {  // the second capture reuses the shared segment
    SCOPED_TRACE(round);
    Result<PixelView> px = screen->capture({5, 10, 125, 80});
    ASSERT_TRUE(px.ok()) << px.error().message();
    ASSERT_EQ(px->width, 120);
    ASSERT_EQ(px->height, 70);
    EXPECT_EQ(rgbAt(*px, 0, 0), 0x000000u);
    EXPECT_EQ(rgbAt(*px, 5, 10), 0xFF8000u);
    EXPECT_EQ(rgbAt(*px, 54, 39), 0xFF8000u);
    EXPECT_EQ(rgbAt(*px, 55, 10), 0x0040C0u);
    EXPECT_EQ(rgbAt(*px, 104, 39), 0x0040C0u);
    EXPECT_EQ(rgbAt(*px, 5, 40), 0x11AA22u);
    EXPECT_EQ(rgbAt(*px, 105, 40), 0x000000u);
    paint.fill(10, 20, 50, 30, 0xFF8000);
  }

  // A different size after that, and one partly off the screen: an error,
  // not the end of the process.
  Result<PixelView> small = screen->capture({10, 20, 12, 21});
  ASSERT_TRUE(small.ok());
  EXPECT_EQ(rgbAt(*small, 1, 0), 0xFF8000u);
  Result<PixelView> off = screen->capture({paint.width() - 10, 0, paint.width() + 10, 10});
  ASSERT_FALSE(off.ok());
  EXPECT_EQ(off.error().message(), "BitBlt falhou");
  EXPECT_TRUE(screen->capture({0, 0, 8, 8}).ok());
}

// An unchanged rectangle is answered from the previous pixels, and any
// drawing inside it, on the root or in a window over it, is seen.
TEST(ScreenLinux, RecopiesOnlyWhenTheRectangleWasDrawnInto) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display";
  RootPainter paint;
  ASSERT_TRUE(paint.ok());
  const Rect area{200, 100, 520, 340};
  paint.fill(area.L, area.T, area.width(), area.height(), 0x202020);
  // DAMAGE alone decides here: the periodic full copy is pushed far away.
  ScreenLinuxOptions options;
  options.recopyAfter = std::chrono::hours(1);
  std::unique_ptr<Screen> screen = makeScreenLinux(std::move(options));
  auto pixelAt = [&](int x, int y) {  // in screen coordinates
    Result<PixelView> px = screen->capture(area);
    EXPECT_TRUE(px.ok());
    return px.ok() ? rgbAt(*px, x - area.L, y - area.T) : 0xDEADu;
  };

  EXPECT_EQ(pixelAt(300, 200), 0x202020u);
  const uint64_t copies = screenCopies(*screen).total();
  EXPECT_GE(copies, 1u);
  EXPECT_EQ(pixelAt(300, 200), 0x202020u);
  EXPECT_EQ(screenCopies(*screen).total(), copies) << "nothing was drawn, yet the pixels were copied again";
  Result<PixelView> again = screen->capture(area);
  ASSERT_TRUE(again.ok());
  EXPECT_TRUE(again->unchanged);

  // Outside the rectangle: still no copy needed.
  paint.fill(area.R + 10, area.B + 10, 20, 20, 0xFFFFFF);
  EXPECT_EQ(pixelAt(300, 200), 0x202020u);
  EXPECT_EQ(screenCopies(*screen).total(), copies);

  // One pixel in the far corner, then one in the first.
  paint.fill(area.R - 1, area.B - 1, 1, 1, 0x00FF00);
  EXPECT_EQ(pixelAt(area.R - 1, area.B - 1), 0x00FF00u);
  paint.fill(area.L, area.T, 1, 1, 0x0000FF);
  EXPECT_EQ(pixelAt(area.L, area.T), 0x0000FFu);
  EXPECT_EQ(screenCopies(*screen).total(), copies + 2);
  paint.fill(area.L + 1, area.T, 1, 1, 0x00FFFF);
  Result<PixelView> drawn = screen->capture(area);
  ASSERT_TRUE(drawn.ok());
  EXPECT_FALSE(drawn->unchanged);

  // A window mapped over the rectangle, then drawn into.
  Display* dpy = XOpenDisplay(nullptr);
  ASSERT_NE(dpy, nullptr);
  XSetWindowAttributes attrs{};
  attrs.override_redirect = True;
  attrs.background_pixel = 0xAA5500;
  Window win = XCreateWindow(dpy, DefaultRootWindow(dpy), 250, 150, 100, 80, 0, CopyFromParent, InputOutput,
                             CopyFromParent, CWOverrideRedirect | CWBackPixel, &attrs);
  XMapWindow(dpy, win);
  XSync(dpy, False);
  EXPECT_EQ(pixelAt(260, 160), 0xAA5500u);
  GC gc = XCreateGC(dpy, win, 0, nullptr);
  XSetForeground(dpy, gc, 0x3366FF);
  XFillRectangle(dpy, win, gc, 40, 30, 5, 5);
  XSync(dpy, False);
  EXPECT_EQ(pixelAt(292, 182), 0x3366FFu);
  EXPECT_EQ(pixelAt(260, 160), 0xAA5500u);
  XFreeGC(dpy, gc);
  XDestroyWindow(dpy, win);
  XSync(dpy, False);
  // Destroying it shows the root again, as the server repaints it (its
  // background: the drawing under the window is gone).
  std::unique_ptr<Screen> fresh = makeScreen();
  Result<PixelView> truth = fresh->capture(area);
  ASSERT_TRUE(truth.ok());
  EXPECT_NE(rgbAt(*truth, 60, 60), 0xAA5500u);
  EXPECT_EQ(pixelAt(260, 160), rgbAt(*truth, 60, 60));

  // Another rectangle, then the first again: copied both times.
  const uint64_t before = screenCopies(*screen).total();
  ASSERT_TRUE(screen->capture({0, 0, 16, 16}).ok());
  EXPECT_EQ(pixelAt(area.L, area.T), 0x0000FFu);
  EXPECT_EQ(screenCopies(*screen).total(), before + 2);
  XCloseDisplay(dpy);
}

// A damage source that never reports anything, as GL drawing and some
// compositors leave DAMAGE: only the periodic full copy can see a change.
class SilentDamage final : public DamageSource {
 public:
  explicit SilentDamage(std::atomic<int>& asked) : asked_(asked) {}
  bool drawnInto(const Rect&) override {
    ++asked_;
    return false;
  }

 private:
  std::atomic<int>& asked_;
};

TEST(ScreenLinux, DrawingThatReportsNoDamageStillGivesAFrame) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display";
  RootPainter paint;
  ASSERT_TRUE(paint.ok());
  paint.fill(0, 0, paint.width(), paint.height(), 0x102030);
  struct Case {
    int line;
    std::chrono::milliseconds recopyAfter;
    int ticks;  // of 20 ms, at most
    bool frameExpected;
  };
  const Case cases[] = {
      // Within the interval the source's word holds: the idle path copies nothing.
      {__LINE__, std::chrono::hours(1), 10, false},
      // The product's one second, scaled down; up to 10 s on a loaded machine.
      {__LINE__, std::chrono::milliseconds(100), 500, true},
  };
  uint32_t colour = 0x405060;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    std::atomic<int> asked{0};
    ScreenLinuxOptions options;
    options.recopyAfter = c.recopyAfter;
    options.damage = [&asked] { return std::make_unique<SilentDamage>(asked); };
    std::unique_ptr<Screen> screen = makeScreenLinux(std::move(options));
    agent::Monitors monitors(screen.get());
    agent::FramePipeline pipe(monitors, *screen, 1);
    const agent::FrameProfile& profile = agent::kFrameProfiles[0];

    Result<agent::Frame> first = pipe.captureScreen(0, profile);
    ASSERT_TRUE(first.ok()) << first.error().message();
    ASSERT_FALSE(first->jpeg.empty());
    const uint64_t shown = first->hash;
    const uint64_t copies = screenCopies(*screen).total();

    paint.fill(300, 200, 400, 300, colour);
    colour += 0x111111;
    bool framed = false;
    uint64_t hash = shown;
    for (int tick = 0; tick < c.ticks && !framed; ++tick) {
      Result<agent::Frame> f = pipe.captureScreen(shown, profile);
      ASSERT_TRUE(f.ok()) << f.error().message();
      framed = !f->jpeg.empty();
      hash = f->hash;
      if (!framed) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_GT(asked.load(), 0);
    EXPECT_EQ(framed, c.frameExpected);
    if (c.frameExpected) {
      EXPECT_NE(hash, shown);
    } else {
      EXPECT_EQ(screenCopies(*screen).total(), copies) << "copied although the source reported nothing";
    }
  }
}

// A shared-memory set-up that fails once (here: no segment to be had) is
// served by the plain copy for a while, then set up again.
TEST(ScreenLinux, SharedMemoryIsTriedAgainAfterAFailedSetUp) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display";
  RootPainter paint;
  ASSERT_TRUE(paint.ok());
  paint.fill(0, 0, 64, 64, 0x336699);
  std::atomic<int> segments{0};
  ScreenLinuxOptions options;
  options.recopyAfter = std::chrono::milliseconds(0);
  options.shmRetryAfter = std::chrono::milliseconds(50);
  options.makeSegment = [&segments](size_t bytes) {
    if (segments++ == 0) return -1;
    return shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
  };
  std::unique_ptr<Screen> screen = makeScreenLinux(std::move(options));

  Result<PixelView> px = screen->capture({0, 0, 64, 64});
  ASSERT_TRUE(px.ok()) << px.error().message();
  EXPECT_EQ(rgbAt(*px, 10, 10), 0x336699u);
  EXPECT_EQ(screenCopies(*screen).plain, 1u);
  EXPECT_EQ(screenCopies(*screen).shared, 0u);
  for (int tick = 0; tick < 500 && screenCopies(*screen).shared == 0; ++tick) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(screen->capture({0, 0, 64, 64}).ok());
  }
  EXPECT_GE(segments.load(), 2);
  ASSERT_GT(screenCopies(*screen).shared, 0u) << "stayed on the plain copy";
  paint.fill(0, 0, 64, 64, 0x996633);
  px = screen->capture({0, 0, 64, 64});
  ASSERT_TRUE(px.ok());
  EXPECT_EQ(rgbAt(*px, 10, 10), 0x996633u);
}

}  // namespace
}  // namespace platform
