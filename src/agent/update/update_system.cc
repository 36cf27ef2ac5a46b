#include "agent/update/update_system.h"

#include <sodium.h>

#include <thread>
#include <utility>

#include "agent/install/folder_acl.h"
#include "agent/install/install.h"
#include "base/log.h"
#include "platform/file_io.h"
#include "platform/paths.h"

namespace agent {
namespace {

class RealUpdateSystem final : public UpdateSystem {
 public:
  Result<platform::HttpsResponse> get(const std::string& url, const platform::HttpsOptions& options) override {
    return https_->get(url, options);
  }
  Result<std::string> readFile(const std::string& path) override { return platform::readFile(path); }
  Status writeFile(const std::string& path, std::string_view data) override {
    return platform::writePrivateFile(path, data);
  }
  Status rename(const std::string& from, const std::string& to) override { return platform::replaceFile(from, to); }
  Status removeFile(const std::string& path) override { return platform::removeFile(path); }
  bool exists(const std::string& path) override { return platform::fileExists(path); }
  Result<std::unique_ptr<platform::ExclusiveFile>> createExclusive(const std::string& path) override {
    return platform::createExclusive(path);
  }
  Result<std::string> prepareUpdateDir() override { return agent::prepareUpdateDir(); }
  Status inheritFromParent(const std::string& file) override { return agent::inheritFromParent(file); }
  Status startWatchdog(const std::string& previousExe) override { return platform::startWatchdog(previousExe); }
  Result<std::unique_ptr<platform::Service>> openService() override {
    Result<std::unique_ptr<platform::ServiceManager>> scm = platform::connectServiceManager();
    if (!scm.ok()) return scm.error();
    return (*scm)->open(std::string(kServiceName));
  }
  base::SystemTime now() override { return std::chrono::system_clock::now(); }
  void sleep(base::Duration d) override { std::this_thread::sleep_for(d); }
  int64_t randomBelow(int64_t n) override {
    if (n <= 1) return 0;
    return static_cast<int64_t>(randombytes_uniform(static_cast<uint32_t>(n)));
  }
  void log(const std::string& line) override { base::logLine(line); }

 private:
  std::unique_ptr<platform::HttpsClient> https_ = platform::makeHttpsClient();
};

}  // namespace

std::unique_ptr<UpdateSystem> makeUpdateSystem() { return std::make_unique<RealUpdateSystem>(); }

}  // namespace agent
