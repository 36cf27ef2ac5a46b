#pragma once

#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "base/sync.h"

namespace agent {

// The threads the agent starts for one viewer (approval wait, clipboard
// task, frame stream), owned by the record so that none outlives it.
// Finished threads are joined whenever a new one starts; the rest when the
// group closes.
class TaskGroup {
 public:
  TaskGroup() = default;
  ~TaskGroup() { closeAndJoin(); }
  TaskGroup(const TaskGroup&) = delete;
  TaskGroup& operator=(const TaskGroup&) = delete;

  // Runs `task` on a thread of its own; false (and nothing runs) once the
  // group is closing. Safe from any thread, tasks of the group included.
  bool start(std::function<void()> task);
  // Closed when the group starts closing; long waits of a task end on it.
  const base::SignalPtr& closing() const { return closing_; }
  // Closes the group and joins every thread, also those that running tasks
  // start meanwhile. Not from a task of the group.
  void closeAndJoin();

 private:
  struct Task {
    std::thread thread;
    base::SignalPtr done;
  };
  const base::SignalPtr closing_ = base::makeSignal();
  std::mutex mu_;  // guards tasks_; never held while joining a running task
  std::vector<Task> tasks_;
};

}  // namespace agent
