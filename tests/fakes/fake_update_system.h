#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/update/update_system.h"

namespace fakes {

// A machine for the update cycle: a disk of whole files in memory, an
// update server answering by address, the service, a clock that the
// cycle's own sleeps move on, and scripted failures. Every step that
// changes something is written to `calls` ("rename A B", "remove A",
// "watchdog A", "service stop", ...) so that tests can read the order.
// One thread at a time.
class FakeUpdateSystem final : public agent::UpdateSystem {
 public:
  // The test's side.
  std::map<std::string, std::string> files;
  std::map<std::string, Result<platform::HttpsResponse>> answers;  // by address; others fail
  std::vector<std::pair<std::string, platform::HttpsOptions>> requests;
  std::vector<std::string> calls;
  std::vector<std::string> logs;
  base::SystemTime clock = std::chrono::system_clock::from_time_t(1798761600);  // 2027-01-01
  std::vector<int64_t> randoms;  // answers of randomBelow, in order; then 0
  std::string updateDirMade;     // what prepareUpdateDir answers
  bool serviceMissing = false;
  uint32_t serviceState = 4;  // running

  // The next `times` calls of `step` ("rename <from>", "remove <path>",
  // "write <path>", "create <path>", "inherit <path>", "watchdog <path>",
  // "prepare", "write file", "rewind") fail with `error`.
  void fail(const std::string& step, int times = 1, std::string error = "falha de teste");

  void answer(const std::string& url, int status, std::string body);
  bool has(const std::string& path) const { return files.count(path) != 0; }
  std::optional<std::string> contents(const std::string& path) const;

  // agent::UpdateSystem.
  Result<platform::HttpsResponse> get(const std::string& url, const platform::HttpsOptions& options) override;
  Result<std::string> readFile(const std::string& path) override;
  Status writeFile(const std::string& path, std::string_view data) override;
  Status rename(const std::string& from, const std::string& to) override;
  Status removeFile(const std::string& path) override;
  bool exists(const std::string& path) override { return has(path); }
  Result<std::unique_ptr<platform::ExclusiveFile>> createExclusive(const std::string& path) override;
  Result<std::string> prepareUpdateDir() override;
  Status inheritFromParent(const std::string& file) override;
  Status startWatchdog(const std::string& previousExe) override;
  Result<std::unique_ptr<platform::Service>> openService() override;
  base::SystemTime now() override { return clock; }
  void sleep(base::Duration d) override;
  int64_t randomBelow(int64_t n) override;
  void log(const std::string& line) override { logs.push_back(line); }

  // A scripted failure for `step`, used up by this call.
  std::optional<Error> fault(const std::string& step);

 private:
  std::map<std::string, std::pair<int, std::string>> faults_;
};

}  // namespace fakes
