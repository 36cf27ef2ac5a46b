#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/security.h"

namespace fakes {

// Records every call as one line, in order, and answers from a script:
//   "dacl protected <path> <sddl>", "dacl inherit <path> <sddl>",
//   "owner <path>", "sid".
// A token's user is whatever `sids` maps it to; an unknown token fails.
class FakeSecurity final : public platform::Security {
 public:
  std::map<platform::TokenHandle, std::string> sids;
  std::optional<Error> daclError;   // returned by every applyDacl, after recording
  std::optional<Error> ownerError;  // returned by every setOwnerLocalSystem

  Status applyDacl(const std::string& path, const std::string& sddl, platform::DaclInheritance how) override {
    const char* kind = how == platform::DaclInheritance::kProtected ? "protected" : "inherit";
    record(std::string("dacl ") + kind + " " + path + " " + sddl);
    if (daclError) return *daclError;
    return {};
  }

  Status setOwnerLocalSystem(const std::string& path) override {
    record("owner " + path);
    if (ownerError) return *ownerError;
    return {};
  }

  Result<std::string> tokenUserSid(platform::TokenHandle token) override {
    record("sid");
    std::lock_guard lock(mu_);
    auto it = sids.find(token);
    if (it == sids.end()) return Error("O identificador é inválido.");
    return it->second;
  }

  std::vector<std::string> calls() const {
    std::lock_guard lock(mu_);
    return calls_;
  }

 private:
  void record(std::string line) {
    std::lock_guard lock(mu_);
    calls_.push_back(std::move(line));
  }

  mutable std::mutex mu_;
  std::vector<std::string> calls_;
};

}  // namespace fakes
