#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "agent/install/install_system.h"

namespace fakes {

// A machine in memory for the installer's flows. Every call lands in one
// log, in order, as "<step> <argument>" ("copy <from> <to>", "service
// start", "set DisplayName=Lumesdale", "notify error <text>", ...); a step
// named in `failing` fails with that error instead: the whole log line
// ("service start") or its first word ("copy"). The service manager holds at most the one
// service the flows know.
class FakeInstallSystem final : public agent::InstallSystem {
 public:
  struct FakeService {
    std::uint32_t state = platform::kServiceRunning;
    int statesUntilStopped = 1;  // state reads after a stop before it reads stopped
    platform::ServiceConfig config;
    std::string description;
    platform::FailureActions actions;
    bool nonCrash = false;
  };

  bool isElevated = true;
  std::string exe = "C:\\Users\\ana\\Downloads\\Lumesdale.exe";
  std::optional<FakeService> service;  // the "MorvathRemote" service, when it exists
  std::map<std::string, std::string> files;  // path -> content
  std::set<std::string> inUse;               // paths that only go at a restart
  std::map<std::string, std::string> values;  // the registry's values written, "name" -> "value"
  std::optional<std::uint32_t> elevatedExit = 0;  // nullopt: elevation refused
  bool answerYes = false;
  std::map<std::string, Error> failing;
  std::vector<std::string> log;

  bool elevated() override {
    log.push_back("elevated");
    return isElevated;
  }
  Result<std::uint32_t> runElevated(const std::string& parameters) override {
    log.push_back("elevate " + parameters);
    if (!elevatedExit) return Error("permissão de administrador negada: cancelado");
    return *elevatedExit;
  }
  Result<std::string> executablePath() override {
    if (auto e = fail("exePath", "")) return *e;
    return exe;
  }
  Result<std::unique_ptr<platform::ServiceManager>> connectServices() override;
  Result<std::unique_ptr<platform::RegistryKey>> createMachineKey(const std::string& subkey) override;
  Status deleteMachineKey(const std::string& subkey) override {
    if (auto e = fail("deleteKey", subkey)) return *e;
    values.clear();
    return {};
  }
  Status createDirs(const std::string& dir) override {
    if (auto e = fail("createDirs", dir)) return *e;
    return {};
  }
  Status copyFile(const std::string& from, const std::string& to) override {
    if (auto e = fail("copy", from + " " + to)) return *e;
    files[to] = files[from];
    return {};
  }
  bool sameFile(const std::string& a, const std::string& b) override {
    log.push_back("same " + a + " " + b);
    return files.count(a) && files.count(b) && files[a] == files[b];
  }
  Status prepareDataDir() override {
    if (auto e = fail("prepareDataDir", "")) return *e;
    return {};
  }
  bool exists(const std::string& path) override { return files.count(path) > 0; }
  Result<std::string> readFile(const std::string& path) override {
    if (auto e = fail("read", path)) return *e;
    if (!files.count(path)) return Error("arquivo não encontrado");
    return files[path];
  }
  Status writeFile(const std::string& path, std::string_view data) override {
    if (auto e = fail("write", path)) return *e;
    files[path] = std::string(data);
    return {};
  }
  std::optional<std::uint64_t> fileSize(const std::string& path) override {
    if (!files.count(path)) return std::nullopt;
    return files[path].size();
  }
  Status removeFile(const std::string& path) override {
    if (auto e = fail("removeFile", path)) return *e;
    if (inUse.count(path)) return Error("em uso");
    files.erase(path);
    return {};
  }
  Status removeTree(const std::string& dir) override {
    if (auto e = fail("removeTree", dir)) return *e;
    std::erase_if(files, [&](const auto& f) { return f.first.rfind(dir + "\\", 0) == 0; });
    return {};
  }
  Status removeFolder(const std::string& dir) override {
    if (auto e = fail("removeFolder", dir)) return *e;
    for (const auto& [path, _] : files) {
      if (path.rfind(dir + "\\", 0) == 0) return Error("pasta não vazia");
    }
    return {};
  }
  Status deleteAtRestart(const std::string& path) override {
    if (auto e = fail("restart", path)) return *e;
    return {};
  }
  void notify(std::string_view text, platform::NoticeKind kind) override {
    log.push_back(std::string("notify ") + (kind == platform::NoticeKind::kError ? "error " : "info ") +
                  std::string(text));
  }
  bool askYesNo(std::string_view text) override {
    log.push_back("ask " + std::string(text));
    return answerYes;
  }
  void sleep(std::chrono::milliseconds d) override { log.push_back("sleep " + std::to_string(d.count())); }

  // Logs the step and returns its scripted failure, if any.
  std::optional<Error> fail(const std::string& step, const std::string& arg) {
    log.push_back(arg.empty() ? step : step + " " + arg);
    auto it = failing.find(log.back());
    if (it == failing.end()) it = failing.find(step);
    if (it == failing.end()) return std::nullopt;
    return it->second;
  }
};

}  // namespace fakes
