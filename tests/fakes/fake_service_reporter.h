#pragma once

#include <mutex>
#include <vector>

#include "platform/service_host.h"

namespace fakes {

// Records every status the service reports.
class FakeServiceReporter final : public platform::ServiceReporter {
 public:
  void report(const platform::ServiceStatus& status) override {
    std::lock_guard lk(mu_);
    reported_.push_back(status);
  }
  std::vector<platform::ServiceStatus> reported() {
    std::lock_guard lk(mu_);
    return reported_;
  }

 private:
  std::mutex mu_;
  std::vector<platform::ServiceStatus> reported_;
};

}  // namespace fakes
