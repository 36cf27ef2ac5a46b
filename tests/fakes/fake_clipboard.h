#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/clipboard.h"

namespace fakes {

// A clipboard the test sets as "the user copied something": `copy` puts a
// text, `copyImage` something that is not text. Writes by the agent are
// recorded and count as changes, as on the real ones. Thread-safe: the
// agent's clipboard task runs beside the test.
class FakeClipboard final : public platform::Clipboard {
 public:
  void copy(std::string text) {
    std::lock_guard lock(mu_);
    held_ = std::move(text);
    ++seq_;
  }
  void copyImage() {
    std::lock_guard lock(mu_);
    held_.reset();
    ++seq_;
  }
  void failNextWrite(std::string error) {
    std::lock_guard lock(mu_);
    writeError_ = std::move(error);
  }
  std::vector<std::string> written() const {
    std::lock_guard lock(mu_);
    return written_;
  }
  int reads() const {
    std::lock_guard lock(mu_);
    return reads_;
  }
  int sequenceCalls() const {
    std::lock_guard lock(mu_);
    return sequenceCalls_;
  }

  // While held, read waits until released (at most 10 s): a slow read,
  // during which the test moves the viewer slot on.
  void holdReads() {
    std::lock_guard lock(holdMu_);
    readsHeld_ = true;
  }
  void releaseReads() {
    {
      std::lock_guard lock(holdMu_);
      readsHeld_ = false;
    }
    holdCv_.notify_all();
  }
  // Waits until a read is waiting on the hold; false on time-out.
  bool waitReading(std::chrono::steady_clock::duration limit) {
    std::unique_lock lock(holdMu_);
    return holdCv_.wait_for(lock, limit, [&] { return reading_; });
  }

  uint32_t sequence() override {
    std::lock_guard lock(mu_);
    ++sequenceCalls_;
    return seq_;
  }
  std::optional<std::string> read() override {
    {
      std::unique_lock hold(holdMu_);
      reading_ = true;
      holdCv_.notify_all();
      holdCv_.wait_for(hold, std::chrono::seconds(10), [&] { return !readsHeld_; });
      reading_ = false;
    }
    std::lock_guard lock(mu_);
    ++reads_;
    return held_;
  }
  Status write(std::string_view text) override {
    std::lock_guard lock(mu_);
    if (writeError_) return Error(*std::exchange(writeError_, std::nullopt));
    written_.emplace_back(text);
    held_ = std::string(text);
    ++seq_;
    return Status::Ok();
  }

 private:
  mutable std::mutex mu_;
  std::optional<std::string> held_;
  uint32_t seq_ = 7;
  std::optional<std::string> writeError_;
  std::vector<std::string> written_;
  int reads_ = 0;
  int sequenceCalls_ = 0;
  std::mutex holdMu_;
  std::condition_variable holdCv_;
  bool readsHeld_ = false;
  bool reading_ = false;
};

}  // namespace fakes
