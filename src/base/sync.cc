#include "base/sync.h"

#include <algorithm>
#include <thread>

namespace base {

bool Signal::close() {
  std::vector<std::weak_ptr<Waker>> wakers;
  {
    std::lock_guard<std::mutex> lk(mu_);
    if (closed_) return false;
    closed_ = true;
    wakers.swap(wakers_);
  }
  cv_.notify_all();
  for (auto& w : wakers) {
    if (auto s = w.lock()) {
      // Taking the waker's lock orders this notification after a waiter's
      // check of closed(), so the wake-up cannot be lost.
      { std::lock_guard<std::mutex> lk(s->mu); }
      s->cv.notify_all();
    }
  }
  return true;
}

bool Signal::closed() const {
  std::lock_guard<std::mutex> lk(mu_);
  return closed_;
}

bool Signal::waitUntil(TimePoint deadline) const {
  std::unique_lock<std::mutex> lk(mu_);
  if (deadline == kForever) {
    cv_.wait(lk, [&] { return closed_; });
    return true;
  }
  while (!closed_) {
    cv_.wait_until(lk, deadline);
    // A deadline counts only once the steady clock has really passed it.
    if (!closed_ && Clock::now() >= deadline) return false;
  }
  return true;
}

void Signal::wait() const { waitUntil(kForever); }

void Signal::addWaker(const std::shared_ptr<Waker>& w) const {
  std::lock_guard<std::mutex> lk(mu_);
  if (closed_) return;
  wakers_.push_back(w);
}

void Signal::removeWaker(const std::shared_ptr<Waker>& w) const {
  std::lock_guard<std::mutex> lk(mu_);
  // One entry per addWaker: receivers of one queue share its waker, so
  // removing every match would unregister the receivers still waiting.
  bool removed = false;
  wakers_.erase(std::remove_if(wakers_.begin(), wakers_.end(),
                               [&](const std::weak_ptr<Waker>& x) {
                                 auto s = x.lock();
                                 if (!s) return true;
                                 if (removed || s != w) return false;
                                 removed = true;
                                 return true;
                               }),
                wakers_.end());
}

int waitAny(std::initializer_list<const Signal*> signals, TimePoint deadline) {
  auto waker = std::make_shared<Signal::Waker>();
  for (const Signal* s : signals)
    if (s) s->addWaker(waker);
  int found = -1;
  {
    std::unique_lock<std::mutex> lk(waker->mu);
    for (;;) {
      int i = 0;
      for (const Signal* s : signals) {
        if (s && s->closed()) {
          found = i;
          break;
        }
        ++i;
      }
      if (found >= 0) break;
      if (deadline == kForever) {
        waker->cv.wait(lk);
      } else if (waker->cv.wait_until(lk, deadline) == std::cv_status::timeout) {
        if (Clock::now() < deadline) continue;  // woke early (mingw)
        int j = 0;
        for (const Signal* s : signals) {
          if (s && s->closed()) {
            found = j;
            break;
          }
          ++j;
        }
        break;
      }
    }
  }
  for (const Signal* s : signals)
    if (s) s->removeWaker(waker);
  return found;
}

bool sleepFor(Duration d, const Signal* stop) {
  if (!stop) {
    std::this_thread::sleep_for(d);
    return true;
  }
  return !stop->waitFor(d);
}

bool Ticker::wait(std::initializer_list<const Signal*> stops) {
  // A closed stop wins over an overdue tick; otherwise a loop slower than
  // the period would never see its stop.
  for (const Signal* s : stops)
    if (s && s->closed()) return false;
  TimePoint now = Clock::now();
  if (next_ <= now) {
    // Missed ticks are dropped: the next one is a whole period from the
    // last due time that has not yet passed.
    auto behind = (now - next_) / period_ + 1;
    next_ += period_ * behind;
    return true;
  }
  if (waitAny(stops, next_) >= 0) return false;
  next_ += period_;
  return true;
}

}  // namespace base
