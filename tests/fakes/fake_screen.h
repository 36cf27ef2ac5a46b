#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/screen.h"

namespace fakes {

// A desktop whose monitors and pixels the test sets. Capture returns
// `pixels` when it has the size of the requested rectangle, and otherwise
// first fills it with `fill` (B, G, R, X = fill, fill, fill, 0).
class FakeScreen final : public platform::Screen {
 public:
  std::vector<platform::MonitorItem> items;  // what enumeration finds, in system order
  int32_t primaryWidth = 0;
  int32_t primaryHeight = 0;
  std::vector<uint8_t> pixels;
  uint8_t fill = 0x40;
  std::optional<Error> nextError;  // scripted capture failure, used once
  std::atomic<bool> reportUnchanged{false};  // what capture says of its pixels; set while a stream runs

  int enumerations = 0;
  int captures = 0;
  platform::Rect lastCapture;

  void enumerate(std::vector<platform::MonitorItem>& into) override {
    ++enumerations;
    into.insert(into.end(), items.begin(), items.end());
  }

  void primarySize(int32_t& width, int32_t& height) override {
    width = primaryWidth;
    height = primaryHeight;
  }

  // While held, every capture waits until released (at most 10 s): a slow
  // capture, during which the test moves the viewer slot on.
  void holdCaptures() {
    std::lock_guard lock(holdMu_);
    held_ = true;
  }
  void releaseCaptures() {
    {
      std::lock_guard lock(holdMu_);
      held_ = false;
    }
    holdCv_.notify_all();
  }
  // Waits until a capture is waiting on the hold; false on time-out.
  bool waitCapturing(std::chrono::steady_clock::duration limit) {
    std::unique_lock lock(holdMu_);
    return holdCv_.wait_for(lock, limit, [&] { return waiting_ > 0; });
  }

  Result<platform::PixelView> capture(const platform::Rect& r) override {
    {
      std::unique_lock lock(holdMu_);
      ++waiting_;
      holdCv_.notify_all();
      holdCv_.wait_for(lock, std::chrono::seconds(10), [&] { return !held_; });
      --waiting_;
    }
    // Two streams may capture at once (an old viewer's and a new one's).
    std::lock_guard lock(captureMu_);
    ++captures;
    lastCapture = r;
    if (nextError) {
      Error e = *nextError;
      nextError.reset();
      return e;
    }
    const size_t size = static_cast<size_t>(r.width()) * static_cast<size_t>(r.height()) * 4;
    if (pixels.size() != size) {
      pixels.assign(size, fill);
      for (size_t i = 3; i < size; i += 4) pixels[i] = 0;
    }
    platform::PixelView v;
    v.data = pixels.data();
    v.width = r.width();
    v.height = r.height();
    v.stride = static_cast<size_t>(r.width()) * 4;
    v.unchanged = reportUnchanged;
    return v;
  }

 private:
  std::mutex holdMu_;
  std::condition_variable holdCv_;
  bool held_ = false;
  int waiting_ = 0;
  std::mutex captureMu_;
};

}  // namespace fakes
