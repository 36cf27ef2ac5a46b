#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "platform/notice.h"

namespace fakes {

// Records every notice instead of showing it; show returns at once, as if
// the user had dismissed the box.
class FakeNotifier final : public platform::Notifier {
 public:
  struct Shown {
    std::string caption;
    std::string text;
    platform::NoticeKind kind;
  };

  void show(std::string_view caption, std::string_view text, platform::NoticeKind kind) override {
    std::lock_guard lock(mu_);
    shown_.push_back(Shown{std::string(caption), std::string(text), kind});
  }

  std::vector<Shown> shown() const {
    std::lock_guard lock(mu_);
    return shown_;
  }

 private:
  mutable std::mutex mu_;
  std::vector<Shown> shown_;
};

}  // namespace fakes
