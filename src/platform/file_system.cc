#include "platform/file_system.h"

#include "platform/file_io.h"

namespace platform {
namespace {

// The calls themselves are per platform (file_io_*.cc, file_transfer_*.cc);
// this only gathers them behind the interface the agent is handed.
class DiskFileSystem final : public FileSystem {
 public:
  Result<std::string> readFile(const std::string& path) override { return platform::readFile(path); }
  Status createPrivateDirs(const std::string& dir) override { return platform::createPrivateDirs(dir); }
  Status writePrivateFile(const std::string& path, std::string_view data) override {
    return platform::writePrivateFile(path, data);
  }
  Status replaceFile(const std::string& from, const std::string& to) override {
    return platform::replaceFile(from, to);
  }
  Status removeFile(const std::string& path) override { return platform::removeFile(path); }
  Result<std::unique_ptr<NewFile>> createNewFile(const std::string& path) override {
    return platform::createNewFile(path);
  }
  PathState pathState(const std::string& path) override { return platform::pathState(path); }
  Status renameNoReplace(const std::string& from, const std::string& to) override {
    return platform::renameNoReplace(from, to);
  }
  Result<std::unique_ptr<FileReader>> openForReading(const std::string& path) override {
    return platform::openForReading(path);
  }
  Result<std::vector<FolderEntry>> readFolder(const std::string& path) override {
    return platform::readFolder(path);
  }
  bool isFolder(const std::string& path) override { return platform::isFolder(path); }
};

}  // namespace

std::unique_ptr<FileSystem> makeFileSystem() { return std::make_unique<DiskFileSystem>(); }

}  // namespace platform
