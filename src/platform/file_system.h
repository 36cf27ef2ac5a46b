#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "platform/file_transfer.h"

namespace platform {

// The files and folders the agent reads and writes: its identity file, the
// files a viewer sends, and the folders and files a viewer browses and
// downloads. One object serves the whole process from any thread; every
// call may block on the disk, so none is made under agent::mu. Paths are
// UTF-8 in this platform's own style. Errors carry the step, the path and
// the system's text; a missing file's error is(fileNotFound()) for
// readFile and removeFile.
class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // Small state files. The whole file.
  virtual Result<std::string> readFile(const std::string& path) = 0;
  // The folder and its missing parents, new ones owner-only (0700); an
  // existing folder is left as it is, a file in the way is an error.
  virtual Status createPrivateDirs(const std::string& dir) = 0;
  // Creates or truncates the file and writes `data`; a new file is
  // owner-only (0600).
  virtual Status writePrivateFile(const std::string& path, std::string_view data) = 0;
  // Moves `from` over `to` in one step, replacing `to`.
  virtual Status replaceFile(const std::string& from, const std::string& to) = 0;
  // Deletes one file.
  virtual Status removeFile(const std::string& path) = 0;

  // Transfers. A new file, failing when anything (a link included) has the
  // name; owner-only (0600).
  virtual Result<std::unique_ptr<NewFile>> createNewFile(const std::string& path) = 0;
  // Whether a name is taken, links not followed.
  virtual PathState pathState(const std::string& path) = 0;
  // Moves `from` to `to`; fails instead of replacing an existing `to`.
  virtual Status renameNoReplace(const std::string& from, const std::string& to) = 0;
  // Opens without waiting, also a pipe or a device (then not regular).
  virtual Result<std::unique_ptr<FileReader>> openForReading(const std::string& path) = 0;
  // The entries ("." and ".." left out) sorted by name byte by byte; links
  // described as links.
  virtual Result<std::vector<FolderEntry>> readFolder(const std::string& path) = 0;
  // True when `path` is a folder (links followed).
  virtual bool isFolder(const std::string& path) = 0;
};

// This platform's disk, through the calls of file_io.h and file_transfer.h.
std::unique_ptr<FileSystem> makeFileSystem();

}  // namespace platform
