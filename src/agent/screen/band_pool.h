#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace agent {

// A few persistent threads that share the rows of one frame with the
// calling thread (the frame pipeline's scaling and hashing). Bands are
// claimed one at a time, several per thread, so a worker that wakes late
// costs little: the others take its share. Used from one thread at a time.
class BandPool {
 public:
  // `threads` counts the calling thread: threads - 1 workers are started.
  explicit BandPool(int threads);
  ~BandPool();
  BandPool(const BandPool&) = delete;
  BandPool& operator=(const BandPool&) = delete;

  int threads() const { return static_cast<int>(workers_.size()) + 1; }

  // Calls fn(band, slot) for every band in [0, bands), slot being the
  // calling thread's index below threads(); returns when all are done.
  void run(int bands, const std::function<void(int, int)>& fn);

 private:
  void work(int slot);
  void loop(int slot);

  std::mutex mu_;
  std::condition_variable wake_;
  std::condition_variable done_;
  const std::function<void(int, int)>* job_ = nullptr;
  int next_ = 0;
  int total_ = 0;
  int unfinished_ = 0;
  uint64_t generation_ = 0;
  bool stop_ = false;
  std::vector<std::thread> workers_;
};

}  // namespace agent
