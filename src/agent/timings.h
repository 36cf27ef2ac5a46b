#pragma once

#include <chrono>

#include "base/sync.h"

namespace agent {

// Every wait of the agent that the protocol fixes as a number. The defaults
// are the values the agent runs with; tests hand the agent scaled-down copies so they
// run in milliseconds. Loops read these and never hard-code a duration.
struct Timings {
  // Relay connection (the relay answers "register" within this time).
  base::Duration registerWait = std::chrono::seconds(15);
  base::Duration dialHandshake = std::chrono::seconds(45);
  base::Duration writeLimit = std::chrono::seconds(8);

  // Back-off between connection attempts: starts at backoffInitial, doubles
  // while below backoffCap (so it tops out at twice the cap's predecessor),
  // and starts again after an attempt that lasted more than backoffReset.
  base::Duration backoffInitial = std::chrono::seconds(2);
  base::Duration backoffCap = std::chrono::seconds(30);
  base::Duration backoffReset = std::chrono::seconds(60);

  // Clipboard polling, and how long a download waits for an acknowledgement
  // while its window is full.
  base::Duration clipboardTick = std::chrono::milliseconds(600);
  base::Duration downloadStall = std::chrono::seconds(60);

  // The frame stream: at most one frame per tick, and the pause after a
  // failed capture.
  base::Duration frameTick = std::chrono::milliseconds(66);
  base::Duration captureRetry = std::chrono::milliseconds(500);

  // How long a verified viewer waits for the local user's answer (also the
  // native prompt's own time-out) before the request ends as refused.
  base::Duration approvalWait = std::chrono::seconds(30);
};

}  // namespace agent
