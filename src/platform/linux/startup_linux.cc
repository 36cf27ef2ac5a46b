/*
 * Copies argv, handles the raw standard streams and turns SIGINT or SIGTERM into a callback on an
 * ordinary thread, where code that is forbidden in a signal handler may run. The handler finds its
 * pipe through the file-wide wakeFd, so the code expects one live watch at a time. The console and
 * DPI calls do nothing here.
 */
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <thread>

#include "platform/startup.h"

namespace platform {
namespace {

// The write end of the watch's pipe; the signal handler may only write().
std::atomic<int> wakeFd{-1};

void onSignal(int) {
  int fd = wakeFd.load();
  if (fd >= 0) {
    // The handler may run between a failed call and that code's look at errno, so the write must
    // leave errno as it was.
    int saved = errno;
    char b = 's';
    ssize_t n = ::write(fd, &b, 1);
    (void)n;
    errno = saved;
  }
}

// A self-pipe: the handler writes "s", the destructor writes "x"; the
// watch thread runs onEnd for the first "s" and ends at "x".
class SignalWatch final : public TerminationWatch {
 public:
  explicit SignalWatch(std::function<void()> onEnd) {
    if (::pipe2(fds_, O_CLOEXEC) != 0) return;
    wakeFd.store(fds_[1]);
    struct sigaction sa {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &sa, &oldInt_);
    ::sigaction(SIGTERM, &sa, &oldTerm_);
    thread_ = std::thread([this, onEnd = std::move(onEnd)] {
      bool ran = false;
      for (;;) {
        char b = 0;
        ssize_t n = ::read(fds_[0], &b, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0 || b == 'x') return;
        if (!ran) {
          ran = true;
          onEnd();
        }
      }
    });
  }

  ~SignalWatch() override {
    // No thread means that pipe2 failed and no handler was installed, so there is nothing to
    // restore.
    if (!thread_.joinable()) return;
    ::sigaction(SIGINT, &oldInt_, nullptr);
    ::sigaction(SIGTERM, &oldTerm_, nullptr);
    wakeFd.store(-1);
    // The pipe keeps order: an "s" already queued is read first, and its onEnd returns before the
    // join does.
    char b = 'x';
    ssize_t n = ::write(fds_[1], &b, 1);
    (void)n;
    thread_.join();
    ::close(fds_[0]);
    ::close(fds_[1]);
  }

 private:
  int fds_[2] = {-1, -1};
  struct sigaction oldInt_ {}, oldTerm_ {};
  std::thread thread_;
};

}  // namespace

std::vector<std::string> commandLine(int argc, char** argv) {
  std::vector<std::string> args;
  for (int i = 0; i < argc; ++i) args.emplace_back(argv[i]);
  return args;
}

void attachParentConsole() {}

void setDpiAwareness() {}

// Blocks until end of file or a read error, discarding what arrives.
void drainStandardInput() {
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(0, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
  }
}

void writeStandardError(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

void writeStandardOutput(std::string_view bytes) {
  std::fwrite(bytes.data(), 1, bytes.size(), stdout);
  std::fflush(stdout);
}

std::unique_ptr<TerminationWatch> watchTermination(std::function<void()> onEnd) {
  return std::make_unique<SignalWatch>(std::move(onEnd));
}

}  // namespace platform
