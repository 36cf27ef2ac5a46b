#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "platform/browser.h"

namespace fakes {

// Records the addresses the agent asked to open.
class FakeBrowser final : public platform::Browser {
 public:
  void open(const std::string& url) override {
    std::lock_guard lock(mu_);
    opened_.push_back(url);
  }
  std::vector<std::string> opened() const {
    std::lock_guard lock(mu_);
    return opened_;
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::string> opened_;
};

}  // namespace fakes
