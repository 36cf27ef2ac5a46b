#include "platform/browser.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstring>
#include <mutex>
#include <vector>

#include "base/log.h"

extern char** environ;

namespace platform {
namespace {

// xdg-open is started directly, never through a shell, so the address is
// one argument whatever it holds. It hands the address to the desktop's
// browser and ends; its exit is collected at the next open or at the end.
class BrowserLinux final : public Browser {
 public:
  ~BrowserLinux() override { reap(); }

  void open(const std::string& url) override {
    reap();
    std::string program = "xdg-open";
    std::vector<char*> argv = {program.data(), const_cast<char*>(url.c_str()), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
      base::logf("abrir navegador: xdg-open: %s", std::strerror(rc));
      return;
    }
    std::lock_guard lk(mu_);
    children_.push_back(pid);
  }

 private:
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
