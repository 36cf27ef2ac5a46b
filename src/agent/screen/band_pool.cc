#include "agent/screen/band_pool.h"

namespace agent {

BandPool::BandPool(int threads) {
  for (int i = 1; i < threads; ++i) workers_.emplace_back([this, i] { loop(i); });
}

BandPool::~BandPool() {
  {
    std::lock_guard lock(mu_);
    stop_ = true;
  }
  wake_.notify_all();
  for (std::thread& t : workers_) t.join();
}

void BandPool::run(int bands, const std::function<void(int, int)>& fn) {
  if (bands <= 1 || workers_.empty()) {
    for (int b = 0; b < bands; ++b) fn(b, 0);
    return;
  }
  {
    std::lock_guard lock(mu_);
    job_ = &fn;
    next_ = 0;
    total_ = bands;
    unfinished_ = bands;
    ++generation_;
  }
  wake_.notify_all();
  work(0);
  std::unique_lock lock(mu_);
  done_.wait(lock, [this] { return unfinished_ == 0; });
  job_ = nullptr;
}

void BandPool::work(int slot) {
  for (;;) {
    int band;
    const std::function<void(int, int)>* fn;
    {
      std::lock_guard lock(mu_);
      if (next_ >= total_) return;
      band = next_++;
      fn = job_;
    }
    (*fn)(band, slot);
    std::lock_guard lock(mu_);
    if (--unfinished_ == 0) done_.notify_all();
  }
}

void BandPool::loop(int slot) {
  uint64_t seen = 0;
  for (;;) {
    {
      std::unique_lock lock(mu_);
      wake_.wait(lock, [&] { return stop_ || generation_ != seen; });
      if (stop_) return;
      seen = generation_;
    }
    work(slot);
  }
}

}  // namespace agent
