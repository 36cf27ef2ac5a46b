#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

// The file operations of file transfers: exclusive creation of received
// files, renames that never replace, reads that never block on a device,
// and folder listings that do not follow links. Paths are UTF-8. Errors
// carry the system's own text; the agent replaces them by its own texts.
// Every call blocks its thread on the file system (a network share's
// included), so none is made under the agent's mutex.
namespace platform {

// A new file open for writing only. One thread at a time (the receiving
// task's); write and close block on the disk.
class NewFile {
 public:
  virtual ~NewFile() = default;  // closes the handle if still open, without a report
  // Writes all of `bytes`.
  virtual Status write(std::string_view bytes) = 0;
  // Closes the handle; the first close reports, later ones succeed.
  virtual Status close() = 0;
};

// Creates `path`, failing if anything (a link included) exists under that
// name. Owner read and write only (0600) where such modes exist. Any
// thread.
Result<std::unique_ptr<NewFile>> createNewFile(const std::string& path);

// Creates `path` or truncates the file already there, with the access the
// folder gives (0666 less the umask where such modes exist). Any thread.
Result<std::unique_ptr<NewFile>> createOrTruncateFile(const std::string& path);

// Whether a name is taken, links not followed. kUnknown: the test itself
// failed (an unreadable folder, for instance). Any thread.
enum class PathState { kAbsent, kPresent, kUnknown };
PathState pathState(const std::string& path);

// Moves `from` to `to`; fails instead of replacing an existing `to`. Any
// thread.
Status renameNoReplace(const std::string& from, const std::string& to);

struct FileInfo {
  bool regular = false;  // a plain file: not a folder, device, pipe or socket
  int64_t size = 0;
};

// A file open for reading. Opening never waits: a pipe or device named by
// a viewer opens at once (and is then not regular). One thread at a time
// (the download's); info blocks on one status read, read on the disk,
// and only what info calls regular is read.
class FileReader {
 public:
  virtual ~FileReader() = default;
  virtual Result<FileInfo> info() = 0;
  // Up to `n` bytes; 0 at the end of the file.
  virtual Result<size_t> read(char* buf, size_t n) = 0;
};
// Any thread.
Result<std::unique_ptr<FileReader>> openForReading(const std::string& path);

struct FolderEntry {
  enum class Kind { kFolder, kFile, kOther };  // kOther: links, devices and the like
  std::string name;
  bool infoOk = false;  // false: the entry's information could not be read
  Kind kind = Kind::kOther;
  int64_t size = 0;
  std::chrono::system_clock::time_point mod{};
};

// The entries of a folder ("." and ".." left out) sorted by name, byte by
// byte. Information about links is about the link itself. Any thread;
// blocks for the whole listing, which is long for a large folder.
Result<std::vector<FolderEntry>> readFolder(const std::string& path);

// True when `path` is a folder (links followed). Any thread; one attribute
// read.
bool isFolder(const std::string& path);

}  // namespace platform
