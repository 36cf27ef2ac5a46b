#include "fakes/fake_update_system.h"

#include <algorithm>
#include <cstring>

#include "platform/file_io.h"

namespace fakes {
namespace {

class FakeExclusiveFile final : public platform::ExclusiveFile {
 public:
  FakeExclusiveFile(FakeUpdateSystem& sys, std::string path) : sys_(sys), path_(std::move(path)) {}

  Status write(std::string_view bytes) override {
    if (std::optional<Error> e = sys_.fault("write file")) return *e;
    sys_.files[path_].append(bytes);
    return {};
  }
  Status rewind() override {
    if (std::optional<Error> e = sys_.fault("rewind")) return *e;
    pos_ = 0;
    return {};
  }
  Result<size_t> read(std::span<char> out) override {
    const std::string& data = sys_.files[path_];
    const size_t n = std::min(out.size(), data.size() - std::min(pos_, data.size()));
    if (n > 0) std::memcpy(out.data(), data.data() + pos_, n);
    pos_ += n;
    return n;
  }
  Status close() override {
    if (open_) sys_.calls.push_back("close " + path_);
    open_ = false;
    return {};
  }

 private:
  FakeUpdateSystem& sys_;
  std::string path_;
  size_t pos_ = 0;
  bool open_ = true;
};

class FakeService final : public platform::Service {
 public:
  explicit FakeService(FakeUpdateSystem& sys) : sys_(sys) {}
  Result<uint32_t> state() override { return sys_.serviceState; }
  Status stop() override {
    sys_.calls.push_back("service stop");
    sys_.serviceState = platform::kServiceStopped;
    return {};
  }
  Result<platform::ServiceConfig> config() override { return platform::ServiceConfig{}; }
  Status changeConfig(const platform::ServiceConfig&) override { return {}; }
  Status setDescription(const std::string&) override { return {}; }
  Status setFailureActions(const platform::FailureActions&) override { return {}; }
  Status setFailureActionsOnNonCrash(bool) override { return {}; }
  Status start() override {
    sys_.calls.push_back("service start");
    sys_.serviceState = platform::kServiceRunning;
    return {};
  }
  Status remove() override { return {}; }

 private:
  FakeUpdateSystem& sys_;
};

}  // namespace

void FakeUpdateSystem::fail(const std::string& step, int times, std::string error) {
  faults_[step] = {times, std::move(error)};
}

std::optional<Error> FakeUpdateSystem::fault(const std::string& step) {
  auto it = faults_.find(step);
  if (it == faults_.end() || it->second.first == 0) return std::nullopt;
  --it->second.first;
  return Error(it->second.second);
}

void FakeUpdateSystem::answer(const std::string& url, int status, std::string body) {
  answers.insert_or_assign(url, Result<platform::HttpsResponse>(platform::HttpsResponse{status, std::move(body), false}));
}

std::optional<std::string> FakeUpdateSystem::contents(const std::string& path) const {
  auto it = files.find(path);
  if (it == files.end()) return std::nullopt;
  return it->second;
}

// Like the real client, a body is cut at maxBody.
Result<platform::HttpsResponse> FakeUpdateSystem::get(const std::string& url, const platform::HttpsOptions& options) {
  requests.emplace_back(url, options);
  auto it = answers.find(url);
  if (it == answers.end()) return Error("conexão recusada");
  if (!it->second.ok()) return it->second.error();
  platform::HttpsResponse r = *it->second;
  if (r.body.size() > options.maxBody) {
    r.body.resize(options.maxBody);
    r.cut = true;
  }
  return r;
}

Result<std::string> FakeUpdateSystem::readFile(const std::string& path) {
  auto it = files.find(path);
  if (it == files.end()) return Error("abrir " + path, platform::fileNotFound());
  return it->second;
}

Status FakeUpdateSystem::writeFile(const std::string& path, std::string_view data) {
  if (std::optional<Error> e = fault("write " + path)) return *e;
  calls.push_back("write " + path);
  files[path] = std::string(data);
  return {};
}

Status FakeUpdateSystem::rename(const std::string& from, const std::string& to) {
  if (std::optional<Error> e = fault("rename " + from)) return *e;
  auto it = files.find(from);
  if (it == files.end()) return Error("renomear " + from, platform::fileNotFound());
  calls.push_back("rename " + from + " " + to);
  std::string data = std::move(it->second);
  files.erase(it);
  files[to] = std::move(data);
  return {};
}

Status FakeUpdateSystem::removeFile(const std::string& path) {
  if (std::optional<Error> e = fault("remove " + path)) return *e;
  if (files.erase(path) == 0) return Error("apagar " + path, platform::fileNotFound());
  calls.push_back("remove " + path);
  return {};
}

Result<std::unique_ptr<platform::ExclusiveFile>> FakeUpdateSystem::createExclusive(const std::string& path) {
  if (std::optional<Error> e = fault("create " + path)) return *e;
  if (has(path)) return Error("criar " + path + ": o arquivo já existe");
  calls.push_back("create " + path);
  files[path] = "";
  return std::unique_ptr<platform::ExclusiveFile>(std::make_unique<FakeExclusiveFile>(*this, path));
}

Result<std::string> FakeUpdateSystem::prepareUpdateDir() {
  if (std::optional<Error> e = fault("prepare")) return *e;
  calls.push_back("prepare");
  return updateDirMade;
}

Status FakeUpdateSystem::inheritFromParent(const std::string& file) {
  if (std::optional<Error> e = fault("inherit " + file)) return *e;
  calls.push_back("inherit " + file);
  return {};
}

Status FakeUpdateSystem::startWatchdog(const std::string& previousExe) {
  if (std::optional<Error> e = fault("watchdog " + previousExe)) return *e;
  calls.push_back("watchdog " + previousExe);
  return {};
}

Result<std::unique_ptr<platform::Service>> FakeUpdateSystem::openService() {
  if (serviceMissing) return Error("abrir serviço: não existe");
  return std::unique_ptr<platform::Service>(std::make_unique<FakeService>(*this));
}

void FakeUpdateSystem::sleep(base::Duration d) {
  calls.push_back("sleep " + std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(d).count()));
  clock += std::chrono::duration_cast<std::chrono::system_clock::duration>(d);
}

int64_t FakeUpdateSystem::randomBelow(int64_t) {
  if (randoms.empty()) return 0;
  int64_t r = randoms.front();
  randoms.erase(randoms.begin());
  return r;
}

}  // namespace fakes
