// The smallest GDI program: one window, one BitBlt of the screen into it,
// then idle for the given seconds (default 20). What Wine itself holds
// resident for such a program is the floor under the exe's own memory;
// e2e_frames.sh and win_stages.sh read its peak beside the exe's.
#include <windows.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 20;
  SetProcessDPIAware();
  WNDCLASSW wc{};
  wc.lpfnWndProc = DefWindowProcW;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = L"LumesdaleGdiIdle";
  RegisterClassW(&wc);
  HWND hwnd = CreateWindowExW(WS_EX_TOOLWINDOW, wc.lpszClassName, L"", WS_POPUP | WS_VISIBLE, 0, 0, 64, 64, nullptr,
                              nullptr, wc.hInstance, nullptr);
  if (!hwnd) return 1;
  HDC screen = GetDC(nullptr);
  HDC dc = GetDC(hwnd);
  const BOOL copied = BitBlt(dc, 0, 0, 64, 64, screen, 100, 100, SRCCOPY);
  ReleaseDC(hwnd, dc);
  ReleaseDC(nullptr, screen);
  std::printf("gdi_idle ready %s\n", copied ? "bitblt ok" : "bitblt failed");
  std::fflush(stdout);
  for (int i = 0; i < seconds * 10; ++i) {
    MSG m;
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
    Sleep(100);
  }
  DestroyWindow(hwnd);
  return copied ? 0 : 1;
}
