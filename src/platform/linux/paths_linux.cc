/*
 * Finds the program's own path through /proc, and the configuration and temporary folders from the
 * environment.
 */
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/env.h"
#include "platform/paths.h"

namespace platform {

Result<std::string> executablePath() {
  std::vector<char> buf(4096);
  for (;;) {
    ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
    if (n < 0) return Error(std::string("caminho do programa: ") + std::strerror(errno));
    // readlink cuts a long path without an error, so a result that fills the buffer may be
    // incomplete and is read again at twice the size.
    if (static_cast<size_t>(n) < buf.size()) return std::string(buf.data(), static_cast<size_t>(n));
    buf.resize(buf.size() * 2);
  }
}

Result<std::string> userConfigDir() {
  std::string xdg = getEnv("XDG_CONFIG_HOME");
  // A relative value is ignored and falls through to the home folder.
  if (!xdg.empty() && xdg[0] == '/') return xdg;
  std::string home = getEnv("HOME");
  if (home.empty()) return Error("pasta de configuração do usuário desconhecida");
  return joinPath(home, ".config");
}

std::string tempDir() {
  std::string t = getEnv("TMPDIR");
  while (t.size() > 1 && t.back() == '/') t.pop_back();
  return t.empty() ? "/tmp" : t;
}

}  // namespace platform
