#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "agent/input.h"
#include "platform/input.h"

// X11 last: its macros (Status, None, Bool) would break the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

namespace platform {
namespace {

struct XClient {
  Display* dpy = XOpenDisplay(nullptr);
  ~XClient() {
    if (dpy) XCloseDisplay(dpy);
  }
  void pointer(int& x, int& y, unsigned& mask) {
    Window root, child;
    int wx, wy;
    XQueryPointer(dpy, DefaultRootWindow(dpy), &root, &child, &x, &y, &wx, &wy, &mask);
  }
};

TEST(InputLinux, PointerAndButtonsLandWhereXSaysTheyAre) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display";
  XClient x;
  ASSERT_NE(x.dpy, nullptr);
  std::unique_ptr<Input> input = makeInput();
  agent::InputInjector injector(input.get(), [](base::Duration) {});
  wire::Message m;
  m.Type = "input";
  m.Action = "move";
  m.X = 480;
  m.Y = 270;
  injector.injectInput(m, {0, 0, 1920, 1080}, 960, 540);
  int px = 0, py = 0;
  unsigned mask = 0;
  x.pointer(px, py, mask);
  EXPECT_EQ(px, 960);
  EXPECT_EQ(py, 540);

  m.Action = "down";
  m.Key = "right";
  m.X = 10;
  m.Y = 20;
  injector.injectInput(m, {0, 0, 1920, 1080}, 1920, 1080);
  x.pointer(px, py, mask);
  EXPECT_EQ(px, 10);
  EXPECT_EQ(py, 20);
  EXPECT_TRUE(mask & Button3Mask);
  injector.releaseAllInput();
  x.pointer(px, py, mask);
  EXPECT_FALSE(mask & Button3Mask);
  EXPECT_EQ(px, 10);  // release does not move the pointer
}

TEST(InputLinux, TypedTextReachesTheFocusedWindow) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display";
  XClient x;
  ASSERT_NE(x.dpy, nullptr);
  Display* d = x.dpy;
  const Window win = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 200, 100, 0, 0, 0xFFFFFF);
  XSelectInput(d, win, KeyPressMask | StructureNotifyMask);
  XMapWindow(d, win);
  XEvent ev;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  bool mapped = false;
  while (!mapped && std::chrono::steady_clock::now() < deadline) {
    while (XPending(d)) {
      XNextEvent(d, &ev);
      if (ev.type == MapNotify) mapped = true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_TRUE(mapped);
  XSetInputFocus(d, win, RevertToParent, CurrentTime);
  XSync(d, False);

  std::unique_ptr<Input> input = makeInput();
  agent::InputInjector injector(input.get(), [](base::Duration) { std::this_thread::sleep_for(std::chrono::milliseconds(2)); });
  injector.typeText("aZ1!\xC3\xA9\xE2\x82\xAC\n");  // a Z 1 ! é € and a line feed

  const std::vector<KeySym> want = {XK_a, XK_Z, XK_1, XK_exclam, 0x010000E9 /* é, bound */, 0x010020AC, XK_Return};
  std::vector<KeySym> got;
  while (got.size() < want.size() && std::chrono::steady_clock::now() < deadline) {
    while (XPending(d) && got.size() < want.size()) {
      XNextEvent(d, &ev);
      if (ev.type == MappingNotify) XRefreshKeyboardMapping(&ev.xmapping);
      if (ev.type != KeyPress) continue;
      char buf[16];
      KeySym sym = NoSymbol;
      XLookupString(&ev.xkey, buf, sizeof buf, &sym, nullptr);
      if (sym == XK_Shift_L || sym == XK_Shift_R) continue;
      got.push_back(sym);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // é is Latin-1: its keysym is the code point itself.
  std::vector<KeySym> expect = want;
  expect[4] = 0xE9;
  EXPECT_EQ(got, expect);
  XDestroyWindow(d, win);
  XSync(d, False);
}

}  // namespace
}  // namespace platform
