#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/path.h"

// Where things are on this computer. Paths are UTF-8 text inside the
// program; they become wide strings only at the Windows calls.
namespace platform {

// Only the Windows build installs itself machine-wide; the Linux build never
// runs as, or next to, an installed copy.
#ifdef _WIN32
inline constexpr bool kInstallable = true;
#else
inline constexpr bool kInstallable = false;
#endif

// How this platform's file API reads path text.
#ifdef _WIN32
inline constexpr base::PathStyle kPathStyle = base::PathStyle::kWindows;
#else
inline constexpr base::PathStyle kPathStyle = base::PathStyle::kPosix;
#endif

// The absolute path of the running executable. Any thread; one system call.
Result<std::string> executablePath();

// The user's configuration folder: the roaming application-data folder on
// Windows (%APPDATA%, else the known folder), $XDG_CONFIG_HOME (when
// absolute) or else $HOME/.config on Linux. An error when none can be told.
// Any thread; reads the environment (see env.h), blocks on nothing.
Result<std::string> userConfigDir();

// The folder for temporary files (GetTempPathW; $TMPDIR or /tmp), without a
// trailing separator. Any thread; reads the environment, blocks on nothing.
std::string tempDir();

// The native path of UTF-8 text and back; std::filesystem would otherwise
// read narrow text in the ANSI code page on Windows. Text only, any thread.
inline std::filesystem::path fsPath(std::string_view utf8) {
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}
inline std::string pathText(const std::filesystem::path& p) {
  std::u8string s = p.u8string();
  return std::string(s.begin(), s.end());
}

// dir and name joined with the platform's separator, cleaned (base::join).
// Text only, any thread.
inline std::string joinPath(std::string_view dir, std::string_view name) {
  return base::join(dir, name, kPathStyle);
}

}  // namespace platform
