#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/error.h"
#include "base/sync.h"
#include "platform/elevation.h"
#include "platform/sessions.h"

// The session helper: the agent proper, started by the service in the
// interactive user's session with "--session" and kept running there.
namespace agent {

// What the service's helper supervision uses of the machine and the
// installer. The service's run builds it once; tests hand in fakes.
struct HelperDeps {
  platform::Sessions* sessions = nullptr;
  std::function<base::TimePoint()> now = [] { return base::Clock::now(); };
  // Prepares the data folder for a token's user (nullptr: for nobody).
  std::function<Status(platform::TokenHandle)> grantDataDir;
  std::string exe;         // the installed executable
  std::string installDir;  // the helper's current folder
  // No launch is tried this long after a failed one.
  base::Duration launchBackoff = std::chrono::seconds(5);
};

// The service's record of its helper process.
struct Helper {
  std::uint32_t session = 0;  // 0 before the first launch: never a user session
  std::unique_ptr<platform::ChildProcess> proc;
  base::TimePoint since{};  // when the current helper was launched

  bool alive() const { return proc && proc->running(); }
  // Ends the helper (exit code 0) and lets its handle go.
  void stop();
};

// The console's session when its user's token can be had, else the first
// active, non-zero session of the local list whose token can be had.
// nullopt when there is none.
std::optional<std::uint32_t> userSession(platform::Sessions& sessions);

// Starts the helper as the session's user: its token, the data folder
// granted to that user ("permissão da pasta de dados: <cause>" logged on
// failure, and the launch goes on), then the installed executable with
// "--session" in the install folder. The token's or the start's error.
Result<std::unique_ptr<platform::ChildProcess>> launchHelper(std::uint32_t session, const HelperDeps& deps);

// Keeps one helper running in the user's session: none without a user, a
// new one when the session changed or the helper ended, and no launch
// before `backoffUntil` (set launchBackoff after a failed one).
void ensureHelper(Helper& h, base::TimePoint& backoffUntil, const HelperDeps& deps);

// Whether a service run with its helper counts as working: not in its
// first minute; then yes without a user session; else only with a live
// helper that has run for more than 20 s.
bool healthy(base::TimePoint now, base::TimePoint runStart, bool userSessionFound, bool helperAlive,
             base::TimePoint helperSince);

}  // namespace agent
