#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "agent/screen/input.h"
#include "platform/input.h"

// X11 last: its macros (Status, None, Bool) would break the headers above.
#include <X11/XKBlib.h>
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

// A window of the test's own with the keyboard focus, recording the keys
// it receives as the keysyms a program looks up (Shift itself left out).
class KeyWindow {
 public:
  KeyWindow() {
    if (!x_.dpy) return;
    Display* d = x_.dpy;
    win_ = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 200, 100, 0, 0, 0xFFFFFF);
    XSelectInput(d, win_, KeyPressMask | StructureNotifyMask);
    XMapWindow(d, win_);
    XEvent ev;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!mapped_ && std::chrono::steady_clock::now() < deadline) {
      while (XPending(d)) {
        XNextEvent(d, &ev);
        if (ev.type == MapNotify) mapped_ = true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    XSetInputFocus(d, win_, RevertToParent, CurrentTime);
    XSync(d, False);
  }
  ~KeyWindow() {
    if (!x_.dpy) return;
    XDestroyWindow(x_.dpy, win_);
    XSync(x_.dpy, False);
  }
  bool ok() const { return mapped_; }
  Display* dpy() const { return x_.dpy; }

  // The next `count` key presses, or fewer after 10 seconds.
  std::vector<KeySym> presses(size_t count) {
    std::vector<KeySym> got;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (got.size() < count && std::chrono::steady_clock::now() < deadline) {
      while (XPending(x_.dpy) && got.size() < count) {
        XEvent ev;
        XNextEvent(x_.dpy, &ev);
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
    return got;
  }

 private:
  XClient x_;
  Window win_ = 0;
  bool mapped_ = false;
};

agent::InputInjector shortPauses(Input* input) {
  return agent::InputInjector(input, [](base::Duration) { std::this_thread::sleep_for(std::chrono::milliseconds(2)); });
}

wire::Message keyMessage(const std::string& action, const std::string& key) {
  wire::Message m;
  m.Type = "input";
  m.Action = action;
  m.Key = key;
  return m;
}

TEST(InputLinux, TypedTextReachesTheFocusedWindow) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display";
  KeyWindow win;
  ASSERT_TRUE(win.ok());
  std::unique_ptr<Input> input = makeInput();
  agent::InputInjector injector = shortPauses(input.get());
  injector.typeText("aZ1!\\\xC3\xA9\xE2\x82\xAC\n");  // a Z 1 ! \ é € and a line feed
  // é is Latin-1: its keysym is the code point itself; € is bound by its
  // Unicode keysym.
  const std::vector<KeySym> want = {XK_a, XK_Z, XK_1, XK_exclam, XK_backslash, 0xE9, 0x010020AC, XK_Return};
  EXPECT_EQ(win.presses(want.size()), want);
}

// Control characters without a key of their own, and U+007F, arrive as the
// characters themselves (as Windows delivers Unicode input), not as Delete
// and not dropped; the ones with keys still press them.
TEST(InputLinux, ControlCharactersAreTypedAsCharacters) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display";
  KeyWindow win;
  ASSERT_TRUE(win.ok());
  std::unique_ptr<Input> input = makeInput();
  agent::InputInjector injector = shortPauses(input.get());
  // One at a time, each read before the next: a spare key is bound again
  // for a later character, and a program looks the key up when it reads it.
  struct Case {
    int line;
    const char* text;
    KeySym sym;
  };
  const Case cases[] = {
      {__LINE__, "\x7F", 0x0100007F}, {__LINE__, "\x01", 0x01000001}, {__LINE__, "\x1F", 0x0100001F},
      {__LINE__, "\x07", 0x01000007}, {__LINE__, "\x1B", XK_Escape},  {__LINE__, "\t", XK_Tab},
      {__LINE__, "\x08", XK_BackSpace}, {__LINE__, "\r", XK_Return},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    injector.typeText(c.text);
    EXPECT_EQ(win.presses(1), std::vector<KeySym>{c.sym});
  }
}

// Numpad7 means the digit 7 (as the virtual key does on Windows), whatever
// Num Lock says; Num Lock is left as it was.
TEST(InputLinux, NumpadKeysTypeTheirDigitWhateverNumLockSays) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display";
  KeyWindow win;
  ASSERT_TRUE(win.ok());
  Display* d = win.dpy();
  const unsigned numLock = XkbKeysymToModifiers(d, XK_Num_Lock);
  ASSERT_NE(numLock, 0u);
  auto numLockOn = [&] {
    XkbStateRec st{};
    XkbGetState(d, XkbUseCoreKbd, &st);
    return (st.locked_mods & numLock) != 0;
  };
  std::unique_ptr<Input> input = makeInput();
  agent::InputInjector injector = shortPauses(input.get());
  for (const bool on : {false, true}) {
    SCOPED_TRACE(on);
    XkbLockModifiers(d, XkbUseCoreKbd, numLock, on ? numLock : 0);
    XSync(d, False);
    ASSERT_EQ(numLockOn(), on);
    for (const char* key : {"Numpad7", "Numpad0", "NumpadDecimal"}) {
      injector.injectInput(keyMessage("keydown", key), {}, 0, 0);
      injector.injectInput(keyMessage("keyup", key), {}, 0, 0);
    }
    // Held across keys: down, down, up, up.
    injector.injectInput(keyMessage("keydown", "Numpad1"), {}, 0, 0);
    injector.injectInput(keyMessage("keydown", "Numpad2"), {}, 0, 0);
    injector.injectInput(keyMessage("keyup", "Numpad1"), {}, 0, 0);
    injector.injectInput(keyMessage("keyup", "Numpad2"), {}, 0, 0);
    const std::vector<KeySym> want = {XK_KP_7, XK_KP_0, XK_KP_Decimal, XK_KP_1, XK_KP_2};
    EXPECT_EQ(win.presses(want.size()), want);
    XSync(d, False);
    EXPECT_EQ(numLockOn(), on);
  }
  XkbLockModifiers(d, XkbUseCoreKbd, numLock, 0);
  XSync(d, False);
}

// IntlRo and Backslash both give "\" on a US map, yet each presses the key
// at its own place, as the browser's code names them.
TEST(InputLinux, IntlRoAndBackslashPressTheirOwnKeys) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display";
  XClient x;
  ASSERT_NE(x.dpy, nullptr);
  auto down = [&](KeyCode k) {
    char keys[32];
    XQueryKeymap(x.dpy, keys);
    return (keys[k / 8] & (1 << (k % 8))) != 0;
  };
  std::unique_ptr<Input> input = makeInput();
  agent::InputInjector injector = shortPauses(input.get());
  struct Case {
    int line;
    const char* key;
    KeyCode own;
    KeyCode other;
  };
  const Case cases[] = {
      {__LINE__, "IntlRo", 97, 51},
      {__LINE__, "Backslash", 51, 97},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    injector.injectInput(keyMessage("keydown", c.key), {}, 0, 0);
    EXPECT_TRUE(down(c.own));
    EXPECT_FALSE(down(c.other));
    injector.injectInput(keyMessage("keyup", c.key), {}, 0, 0);
    EXPECT_FALSE(down(c.own));
  }
}

}  // namespace
}  // namespace platform
