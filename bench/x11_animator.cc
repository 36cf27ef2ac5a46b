// A desktop that never rests, for the end-to-end frame bench: a busy
// full-screen window (bands, boxes and lines of text, like an office
// screen) with a box that moves and a counter that changes on every frame.
//   x11_animator [FPS]     draws until ended by a signal (default 30 fps)
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

namespace {

volatile std::sig_atomic_t g_stop = 0;
void onSignal(int) { g_stop = 1; }

// A fixed pseudo-random sequence, so every run shows the same picture.
unsigned long nextRandom(unsigned long& s) {
  s = s * 6364136223846793005ul + 1442695040888963407ul;
  return s >> 33;
}

void paintBackground(Display* dpy, Drawable d, GC gc, int w, int h) {
  unsigned long seed = 42;
  for (int y = 0; y < h; y += 40) {
    XSetForeground(dpy, gc, 0x203040 + static_cast<unsigned long>((y * 3) & 0x3F) * 0x010101);
    XFillRectangle(dpy, d, gc, 0, y, static_cast<unsigned>(w), 40);
  }
  for (int i = 0; i < 120; ++i) {
    const int x = static_cast<int>(nextRandom(seed) % static_cast<unsigned long>(w));
    const int y = static_cast<int>(nextRandom(seed) % static_cast<unsigned long>(h));
    const unsigned bw = 40 + static_cast<unsigned>(nextRandom(seed) % 300);
    const unsigned bh = 20 + static_cast<unsigned>(nextRandom(seed) % 200);
    XSetForeground(dpy, gc, nextRandom(seed) & 0xFFFFFF);
    XFillRectangle(dpy, d, gc, x, y, bw, bh);
  }
  XSetForeground(dpy, gc, 0xF0F0F0);
  for (int y = 14; y < h; y += 18) {
    std::string line = "linha " + std::to_string(y) + ": relatorio de atendimento, planilha de custos, caixa de entrada";
    XDrawString(dpy, d, gc, 20 + (y % 7) * 30, y, line.c_str(), static_cast<int>(line.size()));
  }
}

}  // namespace

int main(int argc, char** argv) {
  const double fps = argc > 1 ? std::atof(argv[1]) : 30.0;
  if (fps <= 0) {
    std::fprintf(stderr, "uso: x11_animator [FPS]\n");
    return 2;
  }
  Display* dpy = XOpenDisplay(nullptr);
  if (!dpy) {
    std::fprintf(stderr, "x11_animator: no X display\n");
    return 1;
  }
  std::signal(SIGTERM, onSignal);
  std::signal(SIGINT, onSignal);
  const int scr = DefaultScreen(dpy);
  const int w = DisplayWidth(dpy, scr), h = DisplayHeight(dpy, scr);
  Window root = RootWindow(dpy, scr);
  XSetWindowAttributes attrs{};
  attrs.override_redirect = True;
  attrs.background_pixmap = None;
  Window win = XCreateWindow(dpy, root, 0, 0, static_cast<unsigned>(w), static_cast<unsigned>(h), 0, CopyFromParent,
                             InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixmap, &attrs);
  Pixmap bg = XCreatePixmap(dpy, win, static_cast<unsigned>(w), static_cast<unsigned>(h),
                            static_cast<unsigned>(DefaultDepth(dpy, scr)));
  GC gc = XCreateGC(dpy, win, 0, nullptr);
  paintBackground(dpy, bg, gc, w, h);
  XMapRaised(dpy, win);
  XCopyArea(dpy, bg, win, gc, 0, 0, static_cast<unsigned>(w), static_cast<unsigned>(h), 0, 0);
  XSync(dpy, False);

  const auto period = std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(1.0 / fps));
  auto next = std::chrono::steady_clock::now();
  const unsigned box = 160;
  int x = 0, y = 0, dx = 23, dy = 11;
  for (long frame = 0; !g_stop; ++frame) {
    // Restore what the box and the counter covered, then draw them anew.
    XCopyArea(dpy, bg, win, gc, x, y, box, box, x, y);
    XCopyArea(dpy, bg, win, gc, w / 2 - 200, h / 2 - 40, 400, 60, w / 2 - 200, h / 2 - 40);
    x += dx;
    y += dy;
    if (x < 0 || x + static_cast<int>(box) > w) dx = -dx, x += 2 * dx;
    if (y < 0 || y + static_cast<int>(box) > h) dy = -dy, y += 2 * dy;
    XSetForeground(dpy, gc, 0xE0A020);
    XFillRectangle(dpy, win, gc, x, y, box, box);
    XSetForeground(dpy, gc, 0x101010);
    XFillRectangle(dpy, win, gc, w / 2 - 200, h / 2 - 40, 400, 60);
    XSetForeground(dpy, gc, 0xFFFFFF);
    const std::string text = "quadro " + std::to_string(frame);
    XDrawString(dpy, win, gc, w / 2 - 180, h / 2, text.c_str(), static_cast<int>(text.size()));
    XSync(dpy, False);
    next += period;
    const auto now = std::chrono::steady_clock::now();
    if (next < now) next = now;  // fell behind: no burst to catch up
    std::this_thread::sleep_until(next);
  }
  XFreeGC(dpy, gc);
  XFreePixmap(dpy, bg);
  XDestroyWindow(dpy, win);
  XCloseDisplay(dpy);
  return 0;
}
