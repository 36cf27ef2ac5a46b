#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/environment.h"

namespace fakes {

// An environment of the test's own: variables in a map, and the folders it
// names as the test sets them. The user's configuration folder is unknown
// until set; the temporary folder is "/tmp" ("C:\Temp" on Windows).
// Thread-safe.
class FakeEnvironment final : public platform::Environment {
 public:
  std::optional<std::string> lookup(std::string_view name) override {
    std::lock_guard lock(mu_);
    auto it = vars_.find(name);
    if (it == vars_.end()) return std::nullopt;
    return it->second;
  }
  Status set(std::string_view name, std::string_view value) override {
    std::lock_guard lock(mu_);
    vars_[std::string(name)] = std::string(value);
    return {};
  }
  Status unset(std::string_view name) override {
    std::lock_guard lock(mu_);
    if (auto it = vars_.find(name); it != vars_.end()) vars_.erase(it);
    return {};
  }
  Result<std::string> userConfigDir() override {
    std::lock_guard lock(mu_);
    if (!configDir_) return Error("pasta de configuração do usuário desconhecida");
    return *configDir_;
  }
  std::string tempDir() override {
    std::lock_guard lock(mu_);
    return tempDir_;
  }

  void setUserConfigDir(std::optional<std::string> dir) {
    std::lock_guard lock(mu_);
    configDir_ = std::move(dir);
  }
  void setTempDir(std::string dir) {
    std::lock_guard lock(mu_);
    tempDir_ = std::move(dir);
  }

 private:
  std::mutex mu_;
  std::map<std::string, std::string, std::less<>> vars_;  // guarded by mu_
  std::optional<std::string> configDir_;                 // guarded by mu_
#ifdef _WIN32
  std::string tempDir_ = "C:\\Temp";  // guarded by mu_
#else
  std::string tempDir_ = "/tmp";  // guarded by mu_
#endif
};

}  // namespace fakes
