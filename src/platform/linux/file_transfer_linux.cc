#include "platform/file_transfer.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace platform {
namespace {

Error sysError() { return Error(std::strerror(errno)); }

class NewFileLinux final : public NewFile {
 public:
  explicit NewFileLinux(int fd) : fd_(fd) {}
  ~NewFileLinux() override {
    if (fd_ >= 0) ::close(fd_);
  }

  // Short and interrupted writes resume with the bytes not yet taken. After an error, part of the
  // data may already be in the file.
  Status write(std::string_view bytes) override {
    while (!bytes.empty()) {
      const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        return sysError();
      }
      bytes.remove_prefix(static_cast<size_t>(n));
    }
    return Status::Ok();
  }

  Status close() override {
    if (fd_ < 0) return Status::Ok();
    const int fd = fd_;
    // Marked closed before the system call, so the destructor and a second close() leave the
    // number alone even if this close fails.
    fd_ = -1;
    // A failed close may mean lost data (a full or remote disk).
    if (::close(fd) != 0) return sysError();
    return Status::Ok();
  }

 private:
  int fd_;
};

class FileReaderLinux final : public FileReader {
 public:
  explicit FileReaderLinux(int fd) : fd_(fd) {}
  ~FileReaderLinux() override { ::close(fd_); }

  Result<FileInfo> info() override {
    struct stat st {};
    if (fstat(fd_, &st) != 0) return sysError();
    FileInfo fi;
    fi.regular = S_ISREG(st.st_mode);
    fi.size = static_cast<int64_t>(st.st_size);
    return fi;
  }

  // Gives what a single read returns, which may be less than n; with n above zero, 0 means the end
  // of the file.
  Result<size_t> read(char* buf, size_t n) override {
    for (;;) {
      const ssize_t got = ::read(fd_, buf, n);
      if (got >= 0) return static_cast<size_t>(got);
      if (errno != EINTR) return sysError();
    }
  }

 private:
  int fd_;
};

std::chrono::system_clock::time_point toTime(const struct timespec& ts) {
  return std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::seconds(ts.tv_sec) +
                                                                      std::chrono::nanoseconds(ts.tv_nsec)));
}

struct DirCloser {
  DIR* d;
  ~DirCloser() { closedir(d); }
};

}  // namespace

Result<std::unique_ptr<NewFile>> createNewFile(const std::string& path) {
  // O_EXCL makes an existing name an error, even if it is a symbolic link that leads nowhere.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return sysError();
  return std::unique_ptr<NewFile>(std::make_unique<NewFileLinux>(fd));
}

Result<std::unique_ptr<NewFile>> createOrTruncateFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return sysError();
  return std::unique_ptr<NewFile>(std::make_unique<NewFileLinux>(fd));
}

PathState pathState(const std::string& path) {
  struct stat st {};
  // lstat looks at the link itself, so a dangling symbolic link is kPresent. An error such as
  // EACCES does not prove the name is free, hence kUnknown.
  if (lstat(path.c_str(), &st) == 0) return PathState::kPresent;
  return errno == ENOENT ? PathState::kAbsent : PathState::kUnknown;
}

Status renameNoReplace(const std::string& from, const std::string& to) {
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return Status::Ok();
  // These two codes can mean that the flag or the call is unsupported; others, such as EEXIST for
  // a taken name, are final.
  if (errno != EINVAL && errno != ENOSYS) return sysError();
  // File systems without the flag: a hard link fails on an existing name.
  if (link(from.c_str(), to.c_str()) != 0) return sysError();
  // Both names now lead to the same file, so dropping the old one completes the move.
  unlink(from.c_str());
  return Status::Ok();
}

Result<std::unique_ptr<FileReader>> openForReading(const std::string& path) {
  // O_NONBLOCK: a FIFO opens without waiting for a writer; O_NOCTTY: a
  // terminal never becomes ours.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return sysError();
  return std::unique_ptr<FileReader>(std::make_unique<FileReaderLinux>(fd));
}

Result<std::vector<FolderEntry>> readFolder(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return sysError();
  // On success the stream owns fd and closedir closes it too, so only the failure branch closes it
  // by hand, after saving the error.
  DIR* d = fdopendir(fd);
  if (!d) {
    Error e = sysError();
    ::close(fd);
    return e;
  }
  DirCloser closer{d};
  std::vector<FolderEntry> out;
  for (;;) {
    // readdir returns null both at the end and on failure, and only errno tells them apart, so it
    // is cleared before each call.
    errno = 0;
    const dirent* de = readdir(d);
    if (!de) {
      if (errno != 0) return sysError();
      break;
    }
    const std::string name = de->d_name;
    if (name == "." || name == "..") continue;
    FolderEntry e;
    e.name = name;
    struct stat st {};
    // Looked up relative to the open folder, without following links: a symbolic link becomes
    // kOther whatever it points to. An entry that cannot be examined is still listed by name.
    if (fstatat(fd, de->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
      e.infoOk = true;
      e.kind = S_ISDIR(st.st_mode)   ? FolderEntry::Kind::kFolder
               : S_ISREG(st.st_mode) ? FolderEntry::Kind::kFile
                                     : FolderEntry::Kind::kOther;
      e.size = static_cast<int64_t>(st.st_size);
      e.mod = toTime(st.st_mtim);
    }
    out.push_back(std::move(e));
  }
  // Order is by byte value, so "B" comes before "a".
  std::sort(out.begin(), out.end(), [](const FolderEntry& a, const FolderEntry& b) { return a.name < b.name; });
  return out;
}

bool isFolder(const std::string& path) {
  struct stat st {};
  // Unlike the listing in readFolder, this follows symbolic links, so a link to a folder counts as
  // one.
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace platform
