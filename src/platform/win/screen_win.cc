#include "platform/screen.h"

#include <windows.h>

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

// The GDI objects of one capture, released on every way out in the order
// bitmap, memory context, screen context.
struct CaptureObjects {
  HDC screen = nullptr;
  HDC memory = nullptr;
  HBITMAP bitmap = nullptr;
  ~CaptureObjects() {
    if (bitmap) DeleteObject(bitmap);
    if (memory) DeleteDC(memory);
    if (screen) ReleaseDC(nullptr, screen);
  }
};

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

  Result<PixelView> capture(const Rect& r) override {
    const int w = r.width();
    const int h = r.height();
    CaptureObjects gdi;
    gdi.screen = GetDC(nullptr);
    if (!gdi.screen) return Error("GetDC falhou");
    gdi.memory = CreateCompatibleDC(gdi.screen);
    if (!gdi.memory) return Error("CreateCompatibleDC falhou");
    gdi.bitmap = CreateCompatibleBitmap(gdi.screen, w, h);
    if (!gdi.bitmap) return Error("CreateCompatibleBitmap falhou");

    // SRCCOPY | CAPTUREBLT: layered windows are part of the picture.
    const HGDIOBJ previous = SelectObject(gdi.memory, gdi.bitmap);
    const BOOL copied = BitBlt(gdi.memory, 0, 0, w, h, gdi.screen, r.L, r.T, 0x40CC0020);
    SelectObject(gdi.memory, previous);
    if (!copied) return Error("BitBlt falhou");

    BITMAPINFO info{};
    info.bmiHeader.biSize = 40;
    info.bmiHeader.biWidth = w;
    info.bmiHeader.biHeight = -h;  // rows top to bottom
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    const size_t stride = static_cast<size_t>(w) * 4;
    pixels_.resize(stride * static_cast<size_t>(h));
    const int lines = GetDIBits(gdi.memory, gdi.bitmap, 0, static_cast<UINT>(h), pixels_.data(), &info, DIB_RGB_COLORS);
    if (lines <= 0) return Error("GetDIBits falhou");

    PixelView v;
    v.data = pixels_.data();
    v.width = w;
    v.height = h;
    v.stride = stride;
    return v;
  }

 private:
  std::vector<uint8_t> pixels_;  // reused: the monitor's size rarely changes
};

}  // namespace

std::unique_ptr<Screen> makeScreen() { return std::make_unique<ScreenWin>(); }

}  // namespace platform
