#include <windows.h>

#include <algorithm>

#include "base/path.h"
#include "base/utf8.h"
#include "platform/file_io.h"
#include "platform/win/handle_win.h"
#include "platform/win/system_message_win.h"

namespace platform {
namespace {

Error osError(const std::string& step, const std::string& path, DWORD code) {
  if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) return Error(step + " " + path, fileNotFound());
  return Error(step + " " + path + ": " + systemMessage(code));
}

}  // namespace

Error fileNotFound() { return Error("arquivo não encontrado"); }

Result<std::string> readFile(const std::string& path) {
  Handle f(CreateFileW(base::widen(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                       nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!f) return osError("abrir", path, GetLastError());
  std::string out;
  char buf[16384];
  for (;;) {
    DWORD n = 0;
    if (!ReadFile(f.get(), buf, sizeof buf, &n, nullptr)) return osError("ler", path, GetLastError());
    if (n == 0) return out;
    out.append(buf, n);
  }
}

Status createPrivateDirs(const std::string& dir) {
  if (dir.empty()) return {};
  std::wstring w = base::widen(dir);
  DWORD attr = GetFileAttributesW(w.c_str());
  if (attr != INVALID_FILE_ATTRIBUTES) {
    if (attr & FILE_ATTRIBUTE_DIRECTORY) return {};
    return Error("criar pasta " + dir + ": " + systemMessage(ERROR_DIRECTORY));
  }
  // The parent of a root ("C:\", "\\server\share\", ".") is itself.
  if (const std::string parent = base::dirOf(dir, base::PathStyle::kWindows); parent != dir) {
    if (Status s = createPrivateDirs(parent); !s.ok()) return s;
  }
  // The per-user folders inherit owner-only access from the profile; the
  // machine data folder gets its access list from the installer.
  if (!CreateDirectoryW(w.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
    return osError("criar pasta", dir, GetLastError());
  return {};
}

Status writePrivateFile(const std::string& path, std::string_view data) {
  Handle f(CreateFileW(base::widen(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                       nullptr));
  if (!f) return osError("criar", path, GetLastError());
  size_t done = 0;
  while (done < data.size()) {
    DWORD chunk = static_cast<DWORD>(std::min<size_t>(data.size() - done, 1u << 30));
    DWORD n = 0;
    if (!WriteFile(f.get(), data.data() + done, chunk, &n, nullptr)) return osError("gravar", path, GetLastError());
    done += n;
  }
  if (!f.close()) return osError("gravar", path, GetLastError());
  return {};
}

Status replaceFile(const std::string& from, const std::string& to) {
  if (!MoveFileExW(base::widen(from).c_str(), base::widen(to).c_str(), MOVEFILE_REPLACE_EXISTING))
    return osError("renomear " + from + " para", to, GetLastError());
  return {};
}

// A folder counts too, and a path whose attributes cannot be read for whatever reason gives false.
bool fileExists(const std::string& path) {
  return GetFileAttributesW(base::widen(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

Status removeFile(const std::string& path) {
  if (!DeleteFileW(base::widen(path).c_str())) return osError("apagar", path, GetLastError());
  return {};
}

}  // namespace platform
