#include "agent/machine/install_paths.h"

#include <string_view>

#include "base/path.h"
#include "platform/env.h"
#include "platform/file_io.h"
#include "platform/paths.h"

namespace agent {
namespace {

// The installed copy's paths are Windows paths in both builds.
constexpr base::PathStyle kWindows = base::PathStyle::kWindows;

// The variable's folder, or `fallback` when it is empty.
std::string envFolder(std::string_view var, std::string_view fallback) {
  std::string v = platform::getEnv(var);
  return v.empty() ? std::string(fallback) : v;
}

}  // namespace

std::string installDir() {
  return base::join(envFolder("ProgramFiles", "C:\\Program Files"), "Morvath Remote", kWindows);
}
std::string installedExe() { return base::join(installDir(), "Morvath Remote.exe", kWindows); }
std::string machineDataDir() {
  return base::join(envFolder("ProgramData", "C:\\ProgramData"), "Morvath Remote", kWindows);
}
std::string updateDir() { return base::join(installDir(), "atualizacao", kWindows); }
std::string installedExeNew() { return installedExe() + ".novo"; }
std::string installedExeOld() { return installedExe() + ".old"; }
std::string installedExeFailed() { return installedExe() + ".falhou"; }
std::string showPanelMarker() { return base::join(machineDataDir(), "mostrar-painel", kWindows); }

bool runningInstalled() {
  if (!platform::kInstallable) return false;
  Result<std::string> exe = platform::executablePath();
  return exe.ok() && base::sameWindowsPath(*exe, installedExe());
}

bool isInstalled() {
  if (!platform::kInstallable) return false;
  return platform::fileExists(installedExe()) && !runningInstalled();
}

bool consumeMarker(const std::string& path) {
  return platform::fileExists(path) && platform::removeFile(path).ok();
}

bool showPanelOnce() { return platform::kInstallable && consumeMarker(showPanelMarker()); }

}  // namespace agent
