/*
 * Runs each task on its own thread, whose done signal lets a later start() tell finished threads,
 * joined at once, from running ones left for closeAndJoin().
 */
#include "agent/task_group.h"

#include <utility>

namespace agent {

bool TaskGroup::start(std::function<void()> task) {
  std::vector<Task> finished;
  {
    std::lock_guard lock(mu_);
    // Checked under mu_, so a start that passes has stored its thread before closeAndJoin() can
    // swap the list; none is missed.
    if (closing_->closed()) return false;
    for (auto it = tasks_.begin(); it != tasks_.end();) {
      if (it->done->closed()) {
        finished.push_back(std::move(*it));
        it = tasks_.erase(it);
      } else {
        ++it;
      }
    }
    base::SignalPtr done = base::makeSignal();
    tasks_.push_back(Task{std::thread([task = std::move(task), done] {
                            task();
                            done->close();
                          }),
                          done});
  }
  // Their work is over; joining only waits for the thread to unwind.
  for (Task& t : finished) t.thread.join();
  return true;
}

void TaskGroup::closeAndJoin() {
  closing_->close();
  for (;;) {
    std::vector<Task> all;
    {
      std::lock_guard lock(mu_);
      all.swap(tasks_);
    }
    if (all.empty()) return;
    for (Task& t : all) t.thread.join();
  }
}

}  // namespace agent
