/*
 * Gives a test its own scratch directory, which lives as long as the object. The helpers take
 * names relative to it and convert them between UTF-8 text and filesystem paths through the
 * platform functions.
 */
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

#include "platform/paths.h"

namespace testsupport {

// A fresh folder under the system's temporary folder, removed with
// everything in it at the end of the test.
class TempFolder {
 public:
  TempFolder() {
    // Shared by all instances in the process, so two folders made at the same clock reading still
    // differ, for example by ending in "-0" and "-1".
    static std::atomic<int> counter{0};
    const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    path_ = std::filesystem::temp_directory_path() /
            ("lumesdale-test-" + std::to_string(stamp) + "-" + std::to_string(counter++));
    std::filesystem::create_directories(path_);
  }
  ~TempFolder() {
    // The error code overload keeps a failed removal from throwing out of the destructor; the
    // failure is ignored.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  // UTF-8 path of the folder, or of `name` inside it.
  std::string path() const { return platform::pathText(path_); }
  std::string path(const std::string& name) const { return platform::joinPath(path(), name); }

  void write(const std::string& name, const std::string& data) const {
    // Parent folders come first, so write("a/b.txt", data) works in an empty folder. The temporary
    // stream closes at the end of its statement, so the file can be read back right after.
    std::filesystem::create_directories(platform::fsPath(path(name)).parent_path());
    std::ofstream(platform::fsPath(path(name)), std::ios::binary) << data;
  }
  void mkdir(const std::string& name) const { std::filesystem::create_directories(platform::fsPath(path(name))); }
  bool exists(const std::string& name) const { return std::filesystem::exists(platform::fsPath(path(name))); }
  std::string read(const std::string& name) const {
    // A file that cannot be opened reads as "", the same as an empty one; exists() tells a missing
    // file apart.
    std::ifstream in(platform::fsPath(path(name)), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // The names in the folder, sorted.
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(path_)) out.push_back(platform::pathText(e.path().filename()));
    // Directory iteration has no specified order, so sorting makes comparisons repeatable.
    std::sort(out.begin(), out.end());
    return out;
  }

 private:
  std::filesystem::path path_;
};

}  // namespace testsupport
