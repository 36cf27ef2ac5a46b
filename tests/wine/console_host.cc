// console_host.exe PROGRAM [ARGS...]: runs PROGRAM in a console of its own,
// the way a user starts it from a Command Prompt, and reports what the
// console shows. PROGRAM gets no standard handles, so a GUI program that
// wants to write must attach to this console (the parent's). Once it has ended, the
// console's text (every row, trailing blanks cut) goes to our original
// standard output as UTF-8, and our exit status is PROGRAM's.
#include <windows.h>

#include <string>

namespace {

std::string utf8(std::wstring_view w) {
  if (w.empty()) return {};
  const int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
  std::string s(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), s.data(), n, nullptr, nullptr);
  return s;
}

// The command line after our own program name, as the system received it.
const wchar_t* argumentsAfterProgram() {
  const wchar_t* p = GetCommandLineW();
  bool quoted = false;
  for (; *p; ++p) {
    if (*p == L'"') quoted = !quoted;
    if (!quoted && (*p == L' ' || *p == L'\t')) break;
  }
  while (*p == L' ' || *p == L'\t') ++p;
  return p;
}

std::string screenText() {
  HANDLE out = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (out == INVALID_HANDLE_VALUE || !GetConsoleScreenBufferInfo(out, &info)) return "(no console screen)\n";
  std::string text;
  for (SHORT row = 0; row <= info.dwCursorPosition.Y; ++row) {
    std::wstring line(static_cast<size_t>(info.dwSize.X), L' ');
    DWORD got = 0;
    ReadConsoleOutputCharacterW(out, line.data(), static_cast<DWORD>(line.size()), COORD{0, row}, &got);
    line.resize(got);
    while (!line.empty() && line.back() == L' ') line.pop_back();
    text += utf8(line) + "\n";
  }
  CloseHandle(out);
  return text;
}

}  // namespace

int wmain(int argc, wchar_t**) {
  if (argc < 2) return 2;
  HANDLE report = GetStdHandle(STD_OUTPUT_HANDLE);
  FreeConsole();
  if (!AllocConsole()) return 3;

  std::wstring line = argumentsAfterProgram();
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;  // and all three left empty
  // Without a console, as Windows starts a GUI program: Wine would hand
  // it our console at once, and it would never have to attach.
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, DETACHED_PROCESS, nullptr, nullptr, &si, &pi)) return 4;
  WaitForSingleObject(pi.hProcess, 60000);
  DWORD status = 1;
  GetExitCodeProcess(pi.hProcess, &status);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);

  const std::string text = screenText();
  DWORD written = 0;
  WriteFile(report, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  return static_cast<int>(status);
}
