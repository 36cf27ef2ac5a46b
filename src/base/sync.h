#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace base {

using Clock = std::chrono::steady_clock;
using TimePoint = Clock::time_point;
using Duration = Clock::duration;
using std::chrono::milliseconds;
using std::chrono::seconds;

// A Signal is closed once and stays closed, like a cancelled context. Any
// number of threads may wait on it; waiters on several signals at once
// register a shared waker.
class Signal {
 public:
  Signal() = default;
  Signal(const Signal&) = delete;
  Signal& operator=(const Signal&) = delete;

  // Closes the signal; returns true for the call that closed it.
  bool close();
  bool closed() const;
  // Waits until closed or the deadline passes; returns closed().
  bool waitUntil(TimePoint deadline) const;
  bool waitFor(Duration d) const { return waitUntil(Clock::now() + d); }
  void wait() const;

  // Wakers are notified (under their own lock) when the signal closes.
  struct Waker {
    std::mutex mu;
    std::condition_variable cv;
  };
  void addWaker(const std::shared_ptr<Waker>& w) const;
  void removeWaker(const std::shared_ptr<Waker>& w) const;

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  bool closed_ = false;
  mutable std::vector<std::weak_ptr<Waker>> wakers_;
};

using SignalPtr = std::shared_ptr<Signal>;
inline SignalPtr makeSignal() { return std::make_shared<Signal>(); }

// Waits until any of the signals closes or the deadline passes. Returns the
// index of a closed signal, or -1 on deadline. Null pointers are ignored.
int waitAny(std::initializer_list<const Signal*> signals, TimePoint deadline);
inline constexpr TimePoint kForever = TimePoint::max();

// Sleeps for d unless the signal closes first; returns false when it closed.
bool sleepFor(Duration d, const Signal* stop);
inline bool sleepFor(Duration d, const SignalPtr& stop) { return sleepFor(d, stop.get()); }

// A bounded queue between tasks: offer never waits (a full queue drops the
// value), receive waits for a value, a deadline or any of several signals.
template <typename T>
class Queue {
 public:
  explicit Queue(size_t capacity) : cap_(capacity), waker_(std::make_shared<Signal::Waker>()) {}
  Queue(const Queue&) = delete;
  Queue& operator=(const Queue&) = delete;

  bool offer(T v) {
    {
      std::lock_guard<std::mutex> lk(waker_->mu);
      if (items_.size() >= cap_) return false;
      items_.push_back(std::move(v));
    }
    waker_->cv.notify_all();
    return true;
  }

  std::optional<T> tryReceive() {
    std::lock_guard<std::mutex> lk(waker_->mu);
    if (items_.empty()) return std::nullopt;
    T v = std::move(items_.front());
    items_.pop_front();
    return v;
  }

  // Waits for a value; returns nullopt when a signal closed or the deadline
  // passed first. A value already queued wins over a closed signal.
  std::optional<T> receive(std::initializer_list<const Signal*> stops = {},
                           TimePoint deadline = kForever) {
    for (const Signal* s : stops)
      if (s) s->addWaker(waker_);
    std::optional<T> out;
    {
      std::unique_lock<std::mutex> lk(waker_->mu);
      for (;;) {
        if (!items_.empty()) {
          out = std::move(items_.front());
          items_.pop_front();
          break;
        }
        bool stopped = false;
        for (const Signal* s : stops)
          if (s && s->closed()) stopped = true;
        if (stopped) break;
        if (deadline == kForever) {
          waker_->cv.wait(lk);
        } else if (waker_->cv.wait_until(lk, deadline) == std::cv_status::timeout) {
          if (!items_.empty()) continue;
          // Some condition variables (mingw's) wake a little early against
          // the steady clock: a deadline means the clock has passed it.
          if (Clock::now() < deadline) continue;
          break;
        }
      }
    }
    for (const Signal* s : stops)
      if (s) s->removeWaker(waker_);
    return out;
  }

  size_t size() const {
    std::lock_guard<std::mutex> lk(waker_->mu);
    return items_.size();
  }
  size_t capacity() const { return cap_; }

 private:
  size_t cap_;
  std::shared_ptr<Signal::Waker> waker_;
  std::deque<T> items_;
};

// A Ticker fires every period, dropping ticks that a slow receiver missed
// (like a Go time.Ticker). wait returns false when a stop signal closed.
class Ticker {
 public:
  explicit Ticker(Duration period) : period_(period), next_(Clock::now() + period) {}
  bool wait(std::initializer_list<const Signal*> stops);
  Duration period() const { return period_; }

 private:
  Duration period_;
  TimePoint next_;
};

}  // namespace base
