#include <windows.h>

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <memory>

#include "platform/screen.h"
#include "support/eventually.h"

namespace platform {
namespace {

using testsupport::eventually;

// The four quadrants' colours of the test window, top left, top right,
// bottom left, bottom right; its window procedure paints them.
std::array<COLORREF, 4> quadrants;

LRESULT CALLBACK paintQuadrants(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg != WM_PAINT) return DefWindowProcW(hwnd, msg, wp, lp);
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(hwnd, &ps);
  RECT c;
  GetClientRect(hwnd, &c);
  const int mx = c.right / 2;
  const int my = c.bottom / 2;
  const RECT parts[4] = {{0, 0, mx, my}, {mx, 0, c.right, my}, {0, my, mx, c.bottom}, {mx, my, c.right, c.bottom}};
  for (int i = 0; i < 4; ++i) {
    HBRUSH b = CreateSolidBrush(quadrants[i]);
    FillRect(dc, &parts[i], b);
    DeleteObject(b);
  }
  EndPaint(hwnd, &ps);
  return 0;
}

struct PaintedWindow {
  HWND hwnd = nullptr;
  PaintedWindow(int x, int y, int w, int h) {
    WNDCLASSW wc{};
    wc.lpfnWndProc = paintQuadrants;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"LumesdaleCaptureTest";
    RegisterClassW(&wc);
    hwnd = CreateWindowExW(WS_EX_TOPMOST | WS_EX_TOOLWINDOW, wc.lpszClassName, L"", WS_POPUP | WS_VISIBLE, x, y, w, h,
                           nullptr, nullptr, wc.hInstance, nullptr);
    UpdateWindow(hwnd);
  }
  ~PaintedWindow() {
    if (hwnd) DestroyWindow(hwnd);
  }
  void repaint() {
    InvalidateRect(hwnd, nullptr, FALSE);
    UpdateWindow(hwnd);
  }
};

void pump() {
  MSG m;
  while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
}

// Whether every pixel of `v` is its quadrant's colour, as B, G, R.
bool showsQuadrants(const PixelView& v) {
  const int mx = v.width / 2;
  const int my = v.height / 2;
  for (int y = 0; y < v.height; ++y) {
    for (int x = 0; x < v.width; ++x) {
      const COLORREF c = quadrants[(y < my ? 0 : 2) + (x < mx ? 0 : 1)];
      const uint8_t* p = v.data + static_cast<size_t>(y) * v.stride + static_cast<size_t>(x) * 4;
      if (p[0] != GetBValue(c) || p[1] != GetGValue(c) || p[2] != GetRValue(c)) return false;
    }
  }
  return true;
}

// Captures `r` until it shows the quadrants (the window may take a while to
// reach the screen); the last capture's verdict.
bool capturesQuadrants(Screen& screen, const Rect& r) {
  return eventually([&] {
    pump();
    Result<PixelView> v = screen.capture(r);
    return v.ok() && v->width == r.width() && v->height == r.height() && v->stride >= size_t(r.width()) * 4 &&
           showsQuadrants(*v);
  });
}

// Known colours painted on the screen come back exactly, rows top to bottom;
// a kept capture buffer sees a repaint, and a new size gets a buffer of its
// own.
TEST(ScreenWin, CapturesPaintedColoursExactly) {
  std::unique_ptr<Screen> screen = makeScreen();
  quadrants = {RGB(0xF0, 0x10, 0x20), RGB(0x10, 0xE0, 0x30), RGB(0x40, 0x50, 0xD0), RGB(0x81, 0x92, 0xA3)};
  PaintedWindow window(100, 120, 64, 48);
  ASSERT_NE(window.hwnd, nullptr);
  EXPECT_TRUE(capturesQuadrants(*screen, {100, 120, 164, 168}));

  quadrants = {RGB(0x01, 0x02, 0x03), RGB(0xFE, 0xFD, 0xFC), RGB(0x7F, 0x80, 0x81), RGB(0x33, 0x66, 0x99)};
  window.repaint();
  EXPECT_TRUE(capturesQuadrants(*screen, {100, 120, 164, 168}));

  // The window's inner 32 × 24 block: the quadrants' meeting point moves.
  EXPECT_TRUE(eventually([&] {
    pump();
    Result<PixelView> v = screen->capture({116, 132, 148, 156});
    return v.ok() && v->width == 32 && v->height == 24 && showsQuadrants(*v);
  }));
}

// A full-width rectangle is copied in bands of rows: the quadrants still
// come back exactly, the bands' seams and the quadrants' meeting row
// (row 200, inside the second band) included.
TEST(ScreenWin, CopiesATallRectangleExactlyAcrossItsBands) {
  std::unique_ptr<Screen> screen = makeScreen();
  const int w = GetSystemMetrics(SM_CXSCREEN);
  ASSERT_GE(w, 1024);
  quadrants = {RGB(0x11, 0x22, 0x33), RGB(0xC4, 0xB5, 0xA6), RGB(0x0A, 0xF0, 0x0B), RGB(0x90, 0x1F, 0xE2)};
  PaintedWindow window(0, 150, w, 400);
  ASSERT_NE(window.hwnd, nullptr);
  EXPECT_TRUE(capturesQuadrants(*screen, {0, 150, w, 550}));
}

// Whether row `y` of `v` is `c` all along.
bool rowIs(const PixelView& v, int y, COLORREF c) {
  for (int x = 0; x < v.width; ++x) {
    const uint8_t* p = v.data + static_cast<size_t>(y) * v.stride + static_cast<size_t>(x) * 4;
    if (p[0] != GetBValue(c) || p[1] != GetGValue(c) || p[2] != GetRValue(c)) return false;
  }
  return true;
}

// A still screen is probed, not copied: its captures say unchanged. Input
// brings a full copy on the next tick, and a change two rows tall, thinner
// than the probe's spacing, still shows within a few ticks.
TEST(ScreenWin, ProbesAStillScreenAndSeesAThinChange) {
  std::unique_ptr<Screen> screen = makeScreen();
  quadrants = {RGB(0x20, 0x30, 0x40), RGB(0x50, 0x60, 0x70), RGB(0x80, 0x90, 0xA0), RGB(0xB0, 0xC0, 0xD0)};
  PaintedWindow window(200, 220, 40, 64);
  ASSERT_NE(window.hwnd, nullptr);
  const Rect r{200, 220, 240, 284};
  ASSERT_TRUE(capturesQuadrants(*screen, r));
  // The window is drawn: a probe now finds its very rows.
  EXPECT_TRUE(eventually([&] {
    Result<PixelView> v = screen->capture(r);
    return v.ok() && v->unchanged && showsQuadrants(*v);
  }));

  screen->inputInjected();
  Result<PixelView> afterInput = screen->capture(r);
  ASSERT_TRUE(afterInput.ok());
  EXPECT_FALSE(afterInput->unchanged);
  EXPECT_TRUE(showsQuadrants(*afterInput));

  // Past the second of full copies that followed the input.
  Sleep(1100);
  const COLORREF line = RGB(0x0F, 0xF0, 0x5A);
  HDC dc = GetDC(window.hwnd);
  HBRUSH brush = CreateSolidBrush(line);
  const RECT strip{0, 37, 40, 39};  // rows 37 and 38
  FillRect(dc, &strip, brush);
  DeleteObject(brush);
  ReleaseDC(window.hwnd, dc);
  GdiFlush();
  EXPECT_TRUE(eventually(
      [&] {
        pump();
        Result<PixelView> v = screen->capture(r);
        return v.ok() && rowIs(*v, 37, line) && rowIs(*v, 38, line) && !rowIs(*v, 36, line);
      },
      testsupport::kLimit, std::chrono::milliseconds(66)));
}

}  // namespace
}  // namespace platform
