#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/path.h"
#include "platform/file_io.h"

namespace platform {
namespace {

Error osError(const std::string& step, const std::string& path, int err) {
  // A missing path carries fileNotFound() as its inner error in place of the system's text.
  if (err == ENOENT) return Error(step + " " + path, fileNotFound());
  return Error(step + " " + path + ": " + std::strerror(err));
}

// A file descriptor closed when it goes out of scope.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

Error fileNotFound() { return Error("arquivo não encontrado"); }

Result<std::string> readFile(const std::string& path) {
  Fd f{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (f.fd < 0) return osError("abrir", path, errno);
  std::string out;
  char buf[16384];
  for (;;) {
    ssize_t n = ::read(f.fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return osError("ler", path, errno);
    }
    if (n == 0) return out;
    out.append(buf, static_cast<size_t>(n));
  }
}

Status createPrivateDirs(const std::string& dir) {
  if (dir.empty()) return {};
  struct stat st {};
  if (::stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return Error("criar pasta " + dir + ": " + std::strerror(ENOTDIR));
  }
  // The parent of a root ("/", ".") is itself.
  if (const std::string parent = base::dirOf(dir, base::PathStyle::kPosix); parent != dir) {
    if (Status s = createPrivateDirs(parent); !s.ok()) return s;
  }
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return osError("criar pasta", dir, errno);
  return {};
}

Status writePrivateFile(const std::string& path, std::string_view data) {
  Fd f{::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600)};
  if (f.fd < 0) return osError("criar", path, errno);
  const char* p = data.data();
  size_t left = data.size();
  while (left > 0) {
    ssize_t n = ::write(f.fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return osError("gravar", path, errno);
    }
    // A write may take fewer bytes than asked: with 10 left and 4 taken, the next round offers the
    // remaining 6.
    p += n;
    left -= static_cast<size_t>(n);
  }
  int fd = f.fd;
  // Cleared before the close, or ~Fd would close the same number again, which may by then belong
  // to another thread's file.
  f.fd = -1;
  if (::close(fd) != 0) return osError("gravar", path, errno);
  return {};
}

Status replaceFile(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return osError("renomear " + from + " para", to, errno);
  return {};
}

bool fileExists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

Status removeFile(const std::string& path) {
  if (::unlink(path.c_str()) != 0) return osError("apagar", path, errno);
  return {};
}

}  // namespace platform
