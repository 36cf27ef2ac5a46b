#pragma once

#include "agent/update/update_system.h"
#include "base/sync.h"

namespace agent {

// The service's side of the update cycle: its stop signal and the queues
// of the reserve exchange and the restart. Called on the update cycle's
// thread only.
class UpdateHost {
 public:
  virtual ~UpdateHost() = default;
  // Waits `d`; false when the service run ended first.
  virtual bool wait(base::Duration d) = 0;
  // Whether the executable may be replaced now; from a true answer on, no
  // helper starts until released(). False also when the run ended first.
  virtual bool reserve() = 0;
  // Gives a granted permission back; false when the run ended first.
  virtual bool released() = 0;
  // Asks the service to end with its restart code.
  virtual void restart() = 0;
  // Whether a user is logged on (the service's userSession).
  virtual bool userLoggedOn() = 0;
};

// The update cycle of one service run: the left-overs of earlier updates
// removed, the first check after the first-check delay, then checks after
// the later-check delay ("atualização: <cause>" logged for a failed one);
// an update held back by a helper is tried again 1 s after nobody is
// logged on. Returns when the host's run ends, or after a swap once it has
// asked for the restart.
void updateLoop(UpdateHost& host, UpdateSystem& sys, const UpdateSettings& settings);

}  // namespace agent
