/*
 * Reads, sets and removes this process's environment variables, converting between UTF-8 and the
 * system's wide strings. getEnv folds an unset variable into an empty string; lookupEnv keeps the
 * two apart.
 */
#include <windows.h>

#include <vector>

#include "base/utf8.h"
#include "platform/env.h"
#include "platform/win/system_message_win.h"

namespace platform {

std::optional<std::string> lookupEnv(std::string_view name) {
  std::wstring wname = base::widen(name);
  std::vector<wchar_t> buf(256);
  for (;;) {
    // A result of 0 can mean an empty value or a missing variable. Only the last error tells
    // which, so a stale code must be cleared first.
    SetLastError(ERROR_SUCCESS);
    DWORD n = GetEnvironmentVariableW(wname.c_str(), buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) {
      if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::string();
    }
    // A value of 300 units first returns 301 and the buffer grows to 301; the second call returns
    // 300, which fits.
    if (n < buf.size()) return base::narrow(std::wstring_view(buf.data(), n));
    buf.resize(n);  // n counts the terminating NUL when the buffer was short
  }
}

std::string getEnv(std::string_view name) { return lookupEnv(name).value_or(""); }

Status setEnv(std::string_view name, std::string_view value) {
  if (!SetEnvironmentVariableW(base::widen(name).c_str(), base::widen(value).c_str()))
    return Error("definir " + std::string(name) + ": " + systemMessage(GetLastError()));
  return {};
}

Status unsetEnv(std::string_view name) {
  // Removing a variable that is not set counts as success.
  if (!SetEnvironmentVariableW(base::widen(name).c_str(), nullptr) && GetLastError() != ERROR_ENVVAR_NOT_FOUND)
    return Error("remover " + std::string(name) + ": " + systemMessage(GetLastError()));
  return {};
}

}  // namespace platform
