#include "platform/browser.h"

#include <windows.h>

#include <string>
#include <vector>

#include "base/log.h"
#include "base/utf8.h"
#include "platform/env.h"

namespace platform {
namespace {

// One argument quoted the way CommandLineToArgvW reads it back: backslashes
// are literal except before a quote, where they are doubled.
void appendArg(std::wstring& line, const std::wstring& arg) {
  if (!line.empty()) line.push_back(L' ');
  line.push_back(L'"');
  size_t slashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++slashes;
      continue;
    }
    if (c == L'"') slashes = slashes * 2 + 1;
    line.append(slashes, L'\\');
    slashes = 0;
    line.push_back(c);
  }
  line.append(slashes * 2, L'\\');
  line.push_back(L'"');
}

// Starts the program without waiting for it; true when it started.
bool start(const std::wstring& program, const std::vector<std::wstring>& args, bool searchPath) {
  std::wstring line;
  appendArg(line, program);
  for (const auto& a : args) appendArg(line, a);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  const BOOL ok = CreateProcessW(searchPath ? nullptr : program.c_str(), line.data(), nullptr, nullptr, FALSE, 0,
                                 nullptr, nullptr, &si, &pi);
  if (!ok) return false;
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return true;
}

class BrowserWin final : public Browser {
 public:
  void open(const std::string& url) override {
    const std::wstring address = base::widen(url);
    for (const char* var : {"ProgramFiles(x86)", "ProgramFiles", "LocalAppData"}) {
      const std::string root = getEnv(var);
      if (root.empty()) continue;
      const std::wstring edge = base::widen(root) + L"\\Microsoft\\Edge\\Application\\msedge.exe";
      const DWORD attrs = GetFileAttributesW(edge.c_str());
      if (attrs == INVALID_FILE_ATTRIBUTES || (attrs & FILE_ATTRIBUTE_DIRECTORY)) continue;
      if (start(edge, {L"--app=" + address, L"--window-size=400,640", L"--no-first-run"}, false)) return;
    }
    // The user's default browser.
    if (!start(L"rundll32", {L"url.dll,FileProtocolHandler", address}, true))
      base::logf("abrir navegador: rundll32: erro %lu", GetLastError());
  }
};

}  // namespace

std::unique_ptr<Browser> makeBrowser() { return std::make_unique<BrowserWin>(); }

}  // namespace platform
