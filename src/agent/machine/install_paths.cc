#include "agent/machine/install_paths.h"

#include <vector>

#include "base/utf8.h"
#include "platform/env.h"
#include "platform/file_io.h"
#include "platform/paths.h"

namespace agent {
namespace {

bool isSep(char c) { return c == '\\' || c == '/'; }

// The variable's folder, or `fallback` when it is empty.
std::string envFolder(std::string_view var, std::string_view fallback) {
  std::string v = platform::getEnv(var);
  return v.empty() ? std::string(fallback) : v;
}

// "C:" or "\\server\share" at the front of a path whose separators are "\".
size_t volumeLength(std::string_view p) {
  if (p.size() >= 2 && p[1] == ':' && ((p[0] >= 'a' && p[0] <= 'z') || (p[0] >= 'A' && p[0] <= 'Z'))) return 2;
  if (p.size() >= 5 && p[0] == '\\' && p[1] == '\\' && p[2] != '\\' && p[2] != '.' && p[2] != '?') {
    size_t server = p.find('\\', 2);
    if (server == std::string_view::npos || server + 1 >= p.size() || p[server + 1] == '\\') return 0;
    size_t share = p.find('\\', server + 1);
    return share == std::string_view::npos ? p.size() : share;
  }
  return 0;
}

// Upper case for comparison: ASCII and Latin-1 letters (U+00E0-U+00FE
// but U+00F7); other characters compare as they are.
std::u32string foldForCompare(std::string_view s) {
  std::u32string out;
  for (size_t pos = 0; pos < s.size();) {
    char32_t c = base::decodeRune(s, pos);
    if ((c >= U'a' && c <= U'z') || (c >= 0xE0 && c <= 0xFE && c != 0xF7)) c -= 0x20;
    out.push_back(c);
  }
  return out;
}

}  // namespace

std::string cleanWindowsPath(std::string_view path) {
  std::string p(path);
  for (char& c : p)
    if (c == '/') c = '\\';
  size_t vol = volumeLength(p);
  std::string volume = p.substr(0, vol);
  std::string_view rest = std::string_view(p).substr(vol);
  bool rooted = !rest.empty() && isSep(rest[0]);

  std::vector<std::string_view> parts;
  for (size_t i = 0; i < rest.size();) {
    size_t j = rest.find('\\', i);
    if (j == std::string_view::npos) j = rest.size();
    std::string_view e = rest.substr(i, j - i);
    i = j + 1;
    if (e.empty() || e == ".") continue;
    if (e == "..") {
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(e);
      }
      continue;
    }
    parts.push_back(e);
  }
  std::string out = volume;
  if (rooted) out += '\\';
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += '\\';
    out += parts[i];
  }
  if (!rooted && parts.empty()) out += '.';
  return out;
}

bool sameWindowsPath(std::string_view a, std::string_view b) {
  return foldForCompare(cleanWindowsPath(a)) == foldForCompare(cleanWindowsPath(b));
}

std::string joinWindowsPath(std::string_view dir, std::string_view name) {
  if (dir.empty()) return cleanWindowsPath(name);
  return cleanWindowsPath(std::string(dir) + "\\" + std::string(name));
}

std::string installDir() {
  return joinWindowsPath(envFolder("ProgramFiles", "C:\\Program Files"), "Morvath Remote");
}
std::string installedExe() { return joinWindowsPath(installDir(), "Morvath Remote.exe"); }
std::string machineDataDir() {
  return joinWindowsPath(envFolder("ProgramData", "C:\\ProgramData"), "Morvath Remote");
}
std::string updateDir() { return joinWindowsPath(installDir(), "atualizacao"); }
std::string installedExeNew() { return installedExe() + ".novo"; }
std::string installedExeOld() { return installedExe() + ".old"; }
std::string installedExeFailed() { return installedExe() + ".falhou"; }
std::string showPanelMarker() { return joinWindowsPath(machineDataDir(), "mostrar-painel"); }

bool runningInstalled() {
  if (!platform::kInstallable) return false;
  Result<std::string> exe = platform::executablePath();
  return exe.ok() && sameWindowsPath(*exe, installedExe());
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
