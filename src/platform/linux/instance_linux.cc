#include "platform/instance.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string_view>

#include "base/log.h"

namespace platform {
namespace {

constexpr std::string_view kLocalPrefix = "Local\\";

// The user's own folder for session objects. $XDG_RUNTIME_DIR belongs to
// the user by definition; the fallback under /tmp is created private and
// refused unless it is a real folder of ours that nobody else can enter,
// so another user can neither squat nor plant the names.
Result<std::string> runtimeFolder() {
  const char* xdg = std::getenv("XDG_RUNTIME_DIR");
  if (xdg != nullptr && xdg[0] == '/') return std::string(xdg);
  std::string dir = "/tmp/lumesdale-" + std::to_string(::getuid());
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    base::logf("mkdir %s: erro %d", dir.c_str(), errno);
    return Error("pasta de sessão indisponível");
  }
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid() ||
      (st.st_mode & 077) != 0) {
    return Error("pasta de sessão insegura");
  }
  return dir;
}

// "Local\<name>" → the file of that name in the runtime folder. The name
// becomes a path, so anything but a plain file name is refused.
Result<std::string> objectPath(const std::string& name) {
  if (!name.starts_with(kLocalPrefix)) return Error("nome de objeto inválido");
  std::string_view rest = std::string_view(name).substr(kLocalPrefix.size());
  bool plain = !rest.empty() && rest != "." && rest != "..";
  for (char c : rest) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
              c == '_' || c == '-';
    if (!ok) plain = false;
  }
  if (!plain) return Error("nome de objeto inválido");
  Result<std::string> dir = runtimeFolder();
  if (!dir.ok()) return dir.error();
  return *dir + "/" + std::string(rest);
}

// Reads whatever the pipe holds; the byte values carry no meaning.
void drain(int fd) {
  char buf[256];
  while (::read(fd, buf, sizeof buf) > 0) {
  }
}

// The FIFO, opened for reading and writing (so it never reports an end
// when a signaller closes) and flock-ed: the lock is what tells a live
// owner from a FIFO file that a dead one left behind. A self-pipe cancels.
class NamedEventLinux final : public NamedEvent {
 public:
  NamedEventLinux(int fifo, int cancelRead, int cancelWrite)
      : fifo_(fifo), cancelRead_(cancelRead), cancelWrite_(cancelWrite) {}
  ~NamedEventLinux() override {
    ::close(fifo_);
    ::close(cancelRead_);
    ::close(cancelWrite_);
  }
  NamedEventLinux(const NamedEventLinux&) = delete;
  NamedEventLinux& operator=(const NamedEventLinux&) = delete;

  Wake wait() override {
    for (;;) {
      struct pollfd fds[2] = {{cancelRead_, POLLIN, 0}, {fifo_, POLLIN, 0}};
      int n = ::poll(fds, 2, -1);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return Wake::kFailed;
      if (fds[0].revents != 0) return Wake::kCancelled;
      if (fds[1].revents & POLLIN) {
        drain(fifo_);  // auto-reset: every pending set is one wake
        return Wake::kSet;
      }
      if (fds[1].revents != 0) return Wake::kFailed;
    }
  }

  void cancel() override {
    char b = 'x';
    ssize_t n = ::write(cancelWrite_, &b, 1);  // a full pipe is cancelled already
    (void)n;
  }

 private:
  int fifo_;
  int cancelRead_;
  int cancelWrite_;
};

}  // namespace

Result<bool> claimProcessLock(const std::string& name) {
  Result<std::string> path = objectPath(name);
  if (!path.ok()) return path.error();
  int fd = ::open(path->c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    base::logf("open %s: erro %d", path->c_str(), errno);
    return Error("criar trava da instância falhou");
  }
  // A lock belongs to its open file, so a second claim in this very
  // process conflicts just as one from another process does.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    int err = errno;
    ::close(fd);
    if (err == EWOULDBLOCK) return false;
    base::logf("flock %s: erro %d", path->c_str(), err);
    return Error("criar trava da instância falhou");
  }
  // Kept open, never closed: the lock lives exactly as long as this process.
  return true;
}

bool signalNamedEvent(const std::string& name) {
  Result<std::string> path = objectPath(name);
  if (!path.ok()) return false;
  // Without a reader (a FIFO left behind by a dead owner) open fails with
  // ENXIO instead of blocking.
  int fd = ::open(path->c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;
  struct stat st {};
  bool isFifo = ::fstat(fd, &st) == 0 && S_ISFIFO(st.st_mode);
  char b = 's';
  // A full pipe (EAGAIN) means the event is set already.
  bool set = isFifo && (::write(fd, &b, 1) == 1 || errno == EAGAIN);
  ::close(fd);
  return set;
}

Result<std::unique_ptr<NamedEvent>> createNamedEvent(const std::string& name) {
  Result<std::string> path = objectPath(name);
  if (!path.ok()) return path.error();
  if (::mkfifo(path->c_str(), 0600) != 0 && errno != EEXIST) {
    base::logf("mkfifo %s: erro %d", path->c_str(), errno);
    return Error("criar evento falhou");
  }
  int fifo = ::open(path->c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
  if (fifo < 0) {
    base::logf("open %s: erro %d", path->c_str(), errno);
    return Error("criar evento falhou");
  }
  struct stat st {};
  if (::fstat(fifo, &st) != 0 || !S_ISFIFO(st.st_mode)) {
    ::close(fifo);
    return Error("criar evento falhou");
  }
  if (::flock(fifo, LOCK_EX | LOCK_NB) != 0) {
    int err = errno;
    ::close(fifo);
    if (err == EWOULDBLOCK) return Error("evento já existe");
    base::logf("flock %s: erro %d", path->c_str(), err);
    return Error("criar evento falhou");
  }
  drain(fifo);  // sets meant for an owner that is gone
  int cancel[2];
  if (::pipe2(cancel, O_CLOEXEC | O_NONBLOCK) != 0) {
    ::close(fifo);
    return Error("criar evento falhou");
  }
  return std::unique_ptr<NamedEvent>(std::make_unique<NamedEventLinux>(fifo, cancel[0], cancel[1]));
}

}  // namespace platform
