#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "base/error.h"
#include "base/sync.h"
#include "platform/prompt.h"

namespace fakes {

// What the test sees of one prompt the code under test opened. The test
// plays the local user: answer() resolves the prompt (the first resolution
// wins, as with a real box); close() by the code resolves it as kClosed.
class FakePromptState {
 public:
  explicit FakePromptState(platform::PromptRequest r) : request(std::move(r)) {}

  const platform::PromptRequest request;

  void answer(Result<platform::PromptAnswer> a) { resolve(std::move(a)); }
  // Whether the code under test asked the prompt to close.
  bool closeRequested() const { return closeAsked_->closed(); }
  bool waitCloseRequested(base::Duration limit) const { return closeAsked_->waitFor(limit); }
  // Whether the code under test let go of the prompt object.
  bool released() const { return released_->closed(); }
  bool waitReleased(base::Duration limit) const { return released_->waitFor(limit); }

  // Prompt side.
  Result<platform::PromptAnswer> wait() {
    done_->wait();
    std::lock_guard lock(mu_);
    return *result_;
  }
  void close() {
    closeAsked_->close();
    resolve(platform::PromptAnswer::kClosed);
  }
  void release() {
    close();
    released_->close();
  }

 private:
  void resolve(Result<platform::PromptAnswer> a) {
    {
      std::lock_guard lock(mu_);
      if (result_) return;
      result_.emplace(std::move(a));
    }
    done_->close();
  }

  std::mutex mu_;
  std::optional<Result<platform::PromptAnswer>> result_;  // guarded by mu_
  base::SignalPtr done_ = base::makeSignal();
  base::SignalPtr closeAsked_ = base::makeSignal();
  base::SignalPtr released_ = base::makeSignal();
};

class FakeApprovalPrompt final : public platform::ApprovalPrompt {
 public:
  explicit FakeApprovalPrompt(std::shared_ptr<FakePromptState> s) : s_(std::move(s)) {}
  ~FakeApprovalPrompt() override { s_->release(); }
  Result<platform::PromptAnswer> wait() override { return s_->wait(); }
  void close() override { s_->close(); }

 private:
  std::shared_ptr<FakePromptState> s_;
};

// Opens fake prompts and keeps every one for the test to answer. With
// `autoAnswer` set, each prompt resolves with it as soon as it opens.
class FakePrompter final : public platform::Prompter {
 public:
  std::optional<Error> openError;                     // every open fails with it
  std::optional<platform::PromptAnswer> autoAnswer;  // set before the code opens prompts

  Result<std::unique_ptr<platform::ApprovalPrompt>> open(const platform::PromptRequest& r) override {
    if (openError) return *openError;
    auto state = std::make_shared<FakePromptState>(r);
    if (autoAnswer) state->answer(*autoAnswer);
    {
      std::lock_guard lock(mu_);
      prompts_.push_back(state);
    }
    opened_.offer(true);
    return std::unique_ptr<platform::ApprovalPrompt>(std::make_unique<FakeApprovalPrompt>(state));
  }

  std::vector<std::shared_ptr<FakePromptState>> prompts() const {
    std::lock_guard lock(mu_);
    return prompts_;
  }
  // Waits until at least n prompts have been opened; the n-th, or null when
  // the limit passed first.
  std::shared_ptr<FakePromptState> waitOpened(size_t n, base::Duration limit) {
    base::TimePoint deadline = base::Clock::now() + limit;
    for (;;) {
      {
        std::lock_guard lock(mu_);
        if (prompts_.size() >= n) return prompts_[n - 1];
      }
      if (!opened_.receive({}, deadline)) {
        std::lock_guard lock(mu_);
        return prompts_.size() >= n ? prompts_[n - 1] : nullptr;
      }
    }
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::shared_ptr<FakePromptState>> prompts_;  // guarded by mu_
  base::Queue<bool> opened_{1024};
};

}  // namespace fakes
