#include "platform/browser.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "base/log.h"
#include "platform/env.h"

extern char** environ;

namespace platform {
namespace {

// Chromium-family browsers that take --app. The distributions' own
// Chromium first (Debian names it chromium, Ubuntu chromium-browser), then
// the vendor builds, each under its package's stable name before the
// generic one.
constexpr std::string_view kAppBrowsers[] = {
    "chromium", "chromium-browser", "google-chrome-stable", "google-chrome", "microsoft-edge", "brave-browser",
};

// The executable file `name` in the first folder of PATH that holds one.
// Empty and relative entries are skipped: the current folder is nobody's
// idea of where a browser lives.
std::optional<std::string> findOnPath(std::string_view name) {
  const std::string path = getEnv("PATH");
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find(':', start);
    if (end == std::string::npos) end = path.size();
    const std::string_view dir = std::string_view(path).substr(start, end - start);
    start = end + 1;
    if (dir.empty() || dir.front() != '/') continue;
    std::string candidate = std::string(dir) + "/" + std::string(name);
    struct stat st{};
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0)
      return candidate;
  }
  return std::nullopt;
}

// The browser is started directly, never through a shell, so the address
// is one argument whatever it holds. Its output goes nowhere; its exit is
// collected at the next open or at the end.
class BrowserLinux final : public Browser {
 public:
  ~BrowserLinux() override { reap(); }

  void open(const std::string& url) override {
    reap();
    // An app window of the panel's size, as on Windows with Edge.
    for (std::string_view name : kAppBrowsers) {
      std::optional<std::string> program = findOnPath(name);
      if (program && start(*program, {"--app=" + url, "--window-size=400,640", "--no-first-run"})) return;
    }
    // The desktop's default browser.
    std::optional<std::string> opener = findOnPath("xdg-open");
    if (!opener) {
      base::logLine("abrir navegador: xdg-open não encontrado");
      return;
    }
    (void)start(*opener, {url});
  }

 private:
  bool start(const std::string& program, const std::vector<std::string>& args) {
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
      base::logf("abrir navegador: %s: %s", program.c_str(), std::strerror(rc));
      return false;
    }
    std::lock_guard lk(mu_);
    children_.push_back(pid);
    return true;
  }

  void reap() {
    std::lock_guard lk(mu_);
    std::erase_if(children_, [](pid_t pid) { return waitpid(pid, nullptr, WNOHANG) != 0; });
  }

  std::mutex mu_;
  std::vector<pid_t> children_;
};

}  // namespace

std::unique_ptr<Browser> makeBrowser() { return std::make_unique<BrowserLinux>(); }

}  // namespace platform
