#include "platform/update_files.h"

#include <windows.h>

#include <algorithm>
#include <limits>

#include "base/utf8.h"
#include "platform/win/handle_win.h"
#include "platform/win/system_message_win.h"

namespace platform {
namespace {

Error osError(const std::string& step, DWORD code) { return Error(step, Error(systemMessage(code))); }

class ExclusiveFileWin final : public ExclusiveFile {
 public:
  ExclusiveFileWin(Handle h, std::string path) : h_(std::move(h)), path_(std::move(path)) {}

  Status write(std::string_view bytes) override {
    while (!bytes.empty()) {
      const DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size(), 1u << 20));
      DWORD n = 0;
      if (!WriteFile(h_.get(), bytes.data(), chunk, &n, nullptr)) return osError("gravar " + path_, GetLastError());
      bytes.remove_prefix(n);
    }
    return {};
  }

  Status rewind() override {
    LARGE_INTEGER zero{};
    if (!SetFilePointerEx(h_.get(), zero, nullptr, FILE_BEGIN)) return osError("posicionar " + path_, GetLastError());
    return {};
  }

  Result<size_t> read(std::span<char> out) override {
    const DWORD want = static_cast<DWORD>(std::min<size_t>(out.size(), std::numeric_limits<DWORD>::max()));
    DWORD n = 0;
    if (!ReadFile(h_.get(), out.data(), want, &n, nullptr)) return osError("ler " + path_, GetLastError());
    return static_cast<size_t>(n);
  }

  Status close() override {
    if (!h_) return {};
    if (!CloseHandle(h_.release())) return osError("fechar " + path_, GetLastError());
    return {};
  }

 private:
  Handle h_;
  std::string path_;
};

}  // namespace

// Sharing only deletion keeps every other process from reading or writing
// the download while it is checked and moved into place.
Result<std::unique_ptr<ExclusiveFile>> createExclusive(const std::string& path) {
  Handle h(CreateFileW(base::widen(path).c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_DELETE, nullptr,
                       CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!h) return osError("criar " + path, GetLastError());
  return std::unique_ptr<ExclusiveFile>(std::make_unique<ExclusiveFileWin>(std::move(h), path));
}

Status startWatchdog(const std::string& previousExe) {
  const std::wstring exe = base::widen(previousExe);
  std::wstring line = L"\"" + exe + L"\" --update-watchdog";
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESHOWWINDOW;
  si.wShowWindow = SW_HIDE;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(exe.c_str(), line.data(), nullptr, nullptr, FALSE, DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP,
                      nullptr, nullptr, &si, &pi)) {
    return osError("iniciar " + previousExe, GetLastError());
  }
  // The watchdog outlives this service run; nobody here waits for it.
  Handle process(pi.hProcess), thread(pi.hThread);
  return {};
}

}  // namespace platform
