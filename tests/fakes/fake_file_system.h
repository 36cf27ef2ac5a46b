#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_system.h"

namespace fakes {

// A user's home folder in this platform's style, for tests to build paths
// on the fake disk from.
#ifdef _WIN32
inline constexpr const char* kHomeFolder = "C:\\Users\\ana";
#else
inline constexpr const char* kHomeFolder = "/home/ana";
#endif

// A disk in memory, in this platform's path style (on Windows both
// separators, and drive roots such as "C:\"). It keeps folders, files and
// "other" entries (what a link, a pipe or a device is to the agent: listed
// as such, opened as not regular), and follows the rules the agent relies
// on: creation that never replaces, renames that refuse a taken name, a
// partial file still written to after it was renamed. Thread-safe; file
// handles stay usable after the fake is gone. No access modes: those are
// the real backend's, tested on the real disk.
class FakeFileSystem final : public platform::FileSystem {
 public:
  FakeFileSystem();
  ~FakeFileSystem() override;

  // The test's side: the folder (and its parents), a file with `data` (and
  // its folders), an entry that is neither, and what is there.
  void makeFolder(const std::string& path);
  void writeFile(const std::string& path, std::string_view data,
                 std::chrono::system_clock::time_point mod = {});
  void makeOther(const std::string& path);
  bool exists(const std::string& path) const;
  bool folderExists(const std::string& path) const;
  std::optional<std::string> contents(const std::string& path) const;  // nullopt: no such file
  std::vector<std::string> names(const std::string& folder) const;     // sorted; none for no folder

  // platform::FileSystem.
  Result<std::string> readFile(const std::string& path) override;
  Status createPrivateDirs(const std::string& dir) override;
  Status writePrivateFile(const std::string& path, std::string_view data) override;
  Status replaceFile(const std::string& from, const std::string& to) override;
  Status removeFile(const std::string& path) override;
  Result<std::unique_ptr<platform::NewFile>> createNewFile(const std::string& path) override;
  platform::PathState pathState(const std::string& path) override;
  Status renameNoReplace(const std::string& from, const std::string& to) override;
  Result<std::unique_ptr<platform::FileReader>> openForReading(const std::string& path) override;
  Result<std::vector<platform::FolderEntry>> readFolder(const std::string& path) override;
  bool isFolder(const std::string& path) override;

  struct Disk;  // shared with the open files

 private:
  std::shared_ptr<Disk> disk_;
};

}  // namespace fakes
