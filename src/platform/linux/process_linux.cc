#include "platform/process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/linux/program_path_linux.h"

extern char** environ;

namespace platform {
namespace {

// Signals whose disposition or mask the program must not inherit from us.
constexpr int kResetSignals[] = {SIGPIPE, SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGCHLD};

// In the grandchild, between fork and exec: async-signal-safe calls only.
[[noreturn]] void execDetached(const char* path, char* const* argv, int devNull, int report) {
  ::setsid();
  if (devNull >= 0) {
    ::dup2(devNull, 0);
    ::dup2(devNull, 1);
    ::dup2(devNull, 2);
  }
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  struct sigaction dfl;
  std::memset(&dfl, 0, sizeof dfl);
  dfl.sa_handler = SIG_DFL;
  for (int sig : kResetSignals) ::sigaction(sig, &dfl, nullptr);
  ::execve(path, argv, environ);
  const int err = errno;
  (void)!::write(report, &err, sizeof err);
  ::_exit(127);
}

}  // namespace

// Forked twice: the middle process ends at once and is collected here, so
// the program is adopted by init and leaves no zombie behind in a process
// that runs for days. A close-on-exec pipe tells whether the exec happened:
// it reaches end of file on success and carries errno on failure.
Status startDetached(const std::string& program, const std::vector<std::string>& args) {
  const std::string context = "iniciar " + program;
  std::string path = program;
  if (program.find('/') == std::string::npos) {
    std::optional<std::string> found = findProgram(program);
    if (!found) return Error(context, Error("programa não encontrado"));
    path = *found;
  }
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return Error(context, Error(std::strerror(errno)));
  const int devNull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  const pid_t middle = ::fork();
  if (middle < 0) {
    const int err = errno;
    ::close(report[0]);
    ::close(report[1]);
    if (devNull >= 0) ::close(devNull);
    return Error(context, Error(std::strerror(err)));
  }
  if (middle == 0) {
    ::close(report[0]);
    const pid_t child = ::fork();
    if (child == 0) execDetached(path.c_str(), argv.data(), devNull, report[1]);
    if (child < 0) {
      const int err = errno;
      (void)!::write(report[1], &err, sizeof err);
    }
    ::_exit(0);
  }
  ::close(report[1]);
  if (devNull >= 0) ::close(devNull);
  while (::waitpid(middle, nullptr, 0) < 0 && errno == EINTR) {
  }
  int err = 0;
  ssize_t n;
  do {
    n = ::read(report[0], &err, sizeof err);
  } while (n < 0 && errno == EINTR);
  ::close(report[0]);
  if (n == static_cast<ssize_t>(sizeof err)) return Error(context, Error(std::strerror(err)));
  return {};
}

Status openInDefaultBrowser(const std::string& url) { return startDetached("xdg-open", {url}); }

}  // namespace platform
