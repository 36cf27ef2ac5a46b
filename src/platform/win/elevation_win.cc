#include "platform/elevation.h"

#include <windows.h>
#include <shellapi.h>

#include "base/utf8.h"
#include "platform/paths.h"
#include "platform/win/handle_win.h"
#include "platform/win/system_message_win.h"

namespace platform {

// The record size Windows checks for the 64-bit layout of the structure.
static_assert(sizeof(SHELLEXECUTEINFOW) == 112);

bool elevated() {
  HANDLE raw = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw)) return false;
  Handle token(raw);
  TOKEN_ELEVATION elevation{};
  DWORD size = 0;
  if (!GetTokenInformation(token.get(), TokenElevation, &elevation, sizeof elevation, &size)) return false;
  return elevation.TokenIsElevated != 0;
}

Result<std::uint32_t> runElevated(const std::string& parameters) {
  Result<std::string> exe = executablePath();
  if (!exe.ok()) return exe.error();
  const std::wstring file = base::widen(*exe);
  const std::wstring params = base::widen(parameters);

  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof info;
  info.fMask = SEE_MASK_NOCLOSEPROCESS;
  info.hwnd = nullptr;
  info.lpVerb = L"runas";
  info.lpFile = file.c_str();
  info.lpParameters = params.c_str();
  info.lpDirectory = nullptr;
  info.nShow = SW_SHOWNORMAL;
  if (!ShellExecuteExW(&info)) return Error("permissão de administrador negada: " + systemMessage(GetLastError()));
  // An executable always gives a process handle; without one there is no
  // child to wait for, which is no installation either.
  if (info.hProcess == nullptr)
    return Error("permissão de administrador negada: " + systemMessage(ERROR_INVALID_HANDLE));

  Handle child(info.hProcess);
  WaitForSingleObject(child.get(), INFINITE);
  DWORD code = 0;
  if (!GetExitCodeProcess(child.get(), &code)) return Error(systemMessage(GetLastError()));
  return static_cast<std::uint32_t>(code);
}

}  // namespace platform
