// answer_box.exe CAPTION BUTTON SECONDS: waits up to SECONDS for a dialog
// box with that caption, prints its message text (line feeds kept), and
// answers it with the button's command (WM_COMMAND with the id: 1 OK,
// 6 Yes, 7 No) by message, not by keys. Exit status 1 when no box came.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <cwchar>
#include <string>

namespace {

BOOL CALLBACK findText(HWND child, LPARAM lp) {
  wchar_t cls[32];
  if (GetClassNameW(child, cls, 32) && std::wcscmp(cls, L"Static") == 0) {
    int n = GetWindowTextLengthW(child);
    std::wstring t(static_cast<size_t>(n) + 1, L'\0');
    GetWindowTextW(child, t.data(), n + 1);
    t.resize(static_cast<size_t>(n));
    if (!t.empty()) *reinterpret_cast<std::wstring*>(lp) = t;
  }
  return TRUE;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 4) return 2;
  const WPARAM button = std::wcstoul(argv[2], nullptr, 10);
  const int tenths = static_cast<int>(std::wcstoul(argv[3], nullptr, 10)) * 10;
  for (int i = 0; i < tenths; ++i) {
    if (HWND box = FindWindowW(L"#32770", argv[1])) {
      std::wstring text;
      EnumChildWindows(box, findText, reinterpret_cast<LPARAM>(&text));
      int bytes = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
      std::string utf8(static_cast<size_t>(bytes), '\0');
      WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, utf8.data(), bytes, nullptr, nullptr);
      std::fwrite(utf8.c_str(), 1, std::strlen(utf8.c_str()), stdout);
      std::fputc('\n', stdout);
      PostMessageW(box, WM_COMMAND, button, 0);
      return 0;
    }
    Sleep(100);
  }
  return 1;
}
