#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <mutex>

#include "base/utf8.h"
#include "platform/startup.h"

namespace platform {
namespace {

bool hasHandle(DWORD which) {
  HANDLE h = GetStdHandle(which);
  return h != nullptr && h != INVALID_HANDLE_VALUE;
}

// Gives a missing standard handle the attached console, for both the
// Win32 handle and the C runtime's stream.
void useConsoleFor(DWORD which, FILE* stream) {
  HANDLE h = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return;
  SetStdHandle(which, h);
  FILE* ignored = nullptr;
  _wfreopen_s(&ignored, L"CONOUT$", L"w", stream);
}

template <typename Fn>
Fn bind(const wchar_t* dll, const char* name) {
  HMODULE m = LoadLibraryW(dll);
  if (m == nullptr) return nullptr;
  return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(m, name)));
}

// The console control handler's state: one watch at a time.
std::mutex ctrlMu;  // held while onEnd runs, so the watch's end waits for it
std::function<void()> ctrlOnEnd;
bool ctrlRan = false;

BOOL WINAPI onConsoleControl(DWORD) {
  std::lock_guard<std::mutex> lk(ctrlMu);
  if (!ctrlOnEnd) return FALSE;
  if (!ctrlRan) {
    ctrlRan = true;
    ctrlOnEnd();
  }
  return TRUE;
}

class ConsoleControlWatch final : public TerminationWatch {
 public:
  explicit ConsoleControlWatch(std::function<void()> onEnd) {
    {
      std::lock_guard<std::mutex> lk(ctrlMu);
      ctrlOnEnd = std::move(onEnd);
      ctrlRan = false;
    }
    SetConsoleCtrlHandler(onConsoleControl, TRUE);
  }
  ~ConsoleControlWatch() override {
    SetConsoleCtrlHandler(onConsoleControl, FALSE);
    std::lock_guard<std::mutex> lk(ctrlMu);
    ctrlOnEnd = nullptr;
  }
};

}  // namespace

std::vector<std::string> commandLine(int, char**) {
  std::vector<std::string> args;
  int n = 0;
  LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &n);
  if (argv == nullptr) return args;
  for (int i = 0; i < n; ++i) args.push_back(base::narrow(argv[i]));
  LocalFree(argv);
  return args;
}

void attachParentConsole() {
  // Handles that a parent handed over (pipes, files, its console) are used
  // as they are; only a process without them borrows the parent's console.
  if (hasHandle(STD_ERROR_HANDLE)) return;
  if (!AttachConsole(ATTACH_PARENT_PROCESS)) return;
  useConsoleFor(STD_ERROR_HANDLE, stderr);
  if (!hasHandle(STD_OUTPUT_HANDLE)) useConsoleFor(STD_OUTPUT_HANDLE, stdout);
}

void setDpiAwareness() {
  using ContextFn = BOOL(WINAPI*)(HANDLE);
  using AwarenessFn = HRESULT(WINAPI*)(int);
  using AwareFn = BOOL(WINAPI*)();
  // First success wins; a mechanism that exists but fails hands over to the
  // next one. -4 is DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2, 2 is
  // PROCESS_PER_MONITOR_DPI_AWARE.
  if (auto fn = bind<ContextFn>(L"user32.dll", "SetProcessDpiAwarenessContext")) {
    if (fn(reinterpret_cast<HANDLE>(static_cast<INT_PTR>(-4)))) return;
  }
  if (auto fn = bind<AwarenessFn>(L"shcore.dll", "SetProcessDpiAwareness")) {
    if (fn(2) == 0) return;
  }
  if (auto fn = bind<AwareFn>(L"user32.dll", "SetProcessDPIAware")) fn();
}

void drainStandardInput() {
  HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  if (in == nullptr || in == INVALID_HANDLE_VALUE) return;
  char buf[4096];
  DWORD n = 0;
  while (ReadFile(in, buf, sizeof buf, &n, nullptr) && n > 0) {
  }
}

void writeStandardError(std::string_view text) {
  HANDLE h = GetStdHandle(STD_ERROR_HANDLE);
  DWORD mode = 0;
  if (h != nullptr && h != INVALID_HANDLE_VALUE && GetConsoleMode(h, &mode)) {
    std::fflush(stderr);
    std::wstring w = base::widen(text);
    DWORD written = 0;
    WriteConsoleW(h, w.data(), static_cast<DWORD>(w.size()), &written, nullptr);
    return;
  }
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

void writeStandardOutput(std::string_view bytes) {
  std::fflush(stdout);
  HANDLE h = GetStdHandle(STD_OUTPUT_HANDLE);
  if (h == nullptr || h == INVALID_HANDLE_VALUE) return;
  DWORD mode = 0;
  if (GetConsoleMode(h, &mode)) {
    std::wstring w = base::widen(bytes);
    DWORD written = 0;
    WriteConsoleW(h, w.data(), static_cast<DWORD>(w.size()), &written, nullptr);
    return;
  }
  // A pipe or a file: the bytes as they are, written to the end.
  while (!bytes.empty()) {
    DWORD written = 0;
    if (!WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) || written == 0) return;
    bytes.remove_prefix(written);
  }
}

std::unique_ptr<TerminationWatch> watchTermination(std::function<void()> onEnd) {
  return std::make_unique<ConsoleControlWatch>(std::move(onEnd));
}

}  // namespace platform
