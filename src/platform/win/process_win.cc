#include "platform/process.h"

#include <windows.h>

#include "base/log.h"
#include "base/utf8.h"
#include "platform/win/handle_win.h"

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

std::wstring systemFolder() {
  wchar_t dir[MAX_PATH];
  const UINT n = GetSystemDirectoryW(dir, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return std::wstring();
  return std::wstring(dir, n);
}

// A bare name is taken from the system folder: CreateProcessW's own search
// would try the program's folder and the working folder first, where a
// planted rundll32.exe would run in its place.
std::wstring resolve(const std::wstring& program) {
  if (program.find_first_of(L"\\/:") != std::wstring::npos) return program;
  const std::wstring dir = systemFolder();
  if (dir.empty()) return std::wstring();
  std::wstring path = dir + L"\\" + program;
  if (program.find(L'.') == std::wstring::npos) path += L".exe";
  return path;
}

Status launch(const std::string& context, const std::wstring& path, std::wstring line) {
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(path.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
    base::logf("CreateProcessW %s: erro %lu", base::narrow(path).c_str(), GetLastError());
    return Error(context, Error("o programa não pôde ser iniciado"));
  }
  // Closed on return: nobody waits for the program or its first thread.
  Handle process(pi.hProcess), thread(pi.hThread);
  return {};
}

}  // namespace

Status startDetached(const std::string& program, const std::vector<std::string>& args) {
  const std::string context = "iniciar " + program;
  const std::wstring path = resolve(base::widen(program));
  if (path.empty()) return Error(context, Error("pasta do sistema desconhecida"));
  std::wstring line;
  appendArg(line, base::widen(program));
  for (const std::string& a : args) appendArg(line, base::widen(a));
  return launch(context, path, std::move(line));
}

// Not startDetached: its quoting is right for programs that split their
// command line the usual way, and rundll32 does not.
Status openInDefaultBrowser(const std::string& url) {
  const std::string context = "iniciar rundll32";
  const std::wstring dir = systemFolder();
  if (dir.empty()) return Error(context, Error("pasta do sistema desconhecida"));
  Result<std::string> line = defaultBrowserCommandLine(base::narrow(dir), url);
  if (!line.ok()) return Error(context, line.error());
  return launch(context, dir + L"\\rundll32.exe", base::widen(*line));
}

}  // namespace platform
