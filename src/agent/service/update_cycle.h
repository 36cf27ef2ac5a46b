#pragma once

#include <functional>
#include <memory>
#include <thread>

#include "agent/service/service_run.h"
#include "agent/update/update_loop.h"
#include "agent/update/update_system.h"
#include "platform/sessions.h"

namespace agent {

// The update cycle's view of one service run: waits end when the run does,
// reserve and released go through the run's queues, and a user counts as
// logged on when userSession finds one.
std::unique_ptr<UpdateHost> serviceUpdateHost(UpdateQueues& queues, platform::Sessions& sessions);

// The update cycle of one service run: updateLoop on a thread of its own
// over the service's queues, and confirmUpdate for the service's ticks,
// both with this build's version, default relay and update key.
class UpdateCycle {
 public:
  UpdateCycle(platform::Sessions& sessions, UpdateQueues& queues);
  // Ends the cycle (its stop signal closed) and waits for its thread, which
  // may be in the middle of a request of at most the request limit.
  ~UpdateCycle();
  UpdateCycle(const UpdateCycle&) = delete;
  UpdateCycle& operator=(const UpdateCycle&) = delete;

  // Starts updateLoop, once; the service's thread.
  void start();
  // confirmUpdate with the service's health test; the service's thread.
  bool confirm(const std::function<bool()>& healthy);

 private:
  platform::Sessions& sessions_;
  UpdateQueues& queues_;
  UpdateSettings settings_;
  std::unique_ptr<UpdateSystem> serviceSide_;  // used by confirm only
  std::thread loop_;
};

#ifdef LUMESDALE_UPDATE_TEST
// The build for the update cycle's Wine test only: the sessions of this
// machine as if nobody were logged on. Under Wine session 1 always has a
// user, whose helper would hold every update back.
std::unique_ptr<platform::Sessions> withoutUsers(std::unique_ptr<platform::Sessions> sessions);
#endif

}  // namespace agent
