#pragma once

#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "base/sync.h"

namespace platform {
class NamedEvent;
}

// One agent per machine ID in a user's session: a second start brings up
// the running agent's panel and ends.
namespace agent {

// The session-local names built from the machine ID.
std::string instanceMutexName(const std::string& id);  // "Local\MorvathRemote-agente-<id>"
std::string panelEventName(const std::string& id);     // "Local\MorvathRemote-painel-<id>"

// true when this process may go on as the agent for `id` (it then holds the
// instance mutex until it ends, or could not create it at all); false when
// another agent for `id` runs, which has then been asked to show its panel.
// While the mutex is taken it retries every 250 ms until `wait` has passed
// (the session helper passes 10 seconds, every other start zero: one try).
// Blocks the caller for up to `wait`.
bool claimInstance(const std::string& id, base::Duration wait);

// Calls `show` on a thread of its own each time another start asks for the
// panel, until `stop` closes or the watch is destroyed; the destructor
// waits for a running `show` to return. Threads of the watch are joined,
// never detached.
class ShowPanelWatch {
 public:
  ShowPanelWatch(std::unique_ptr<platform::NamedEvent> event, std::function<void()> show,
                 base::SignalPtr stop);
  ~ShowPanelWatch();
  ShowPanelWatch(const ShowPanelWatch&) = delete;
  ShowPanelWatch& operator=(const ShowPanelWatch&) = delete;

 private:
  std::unique_ptr<platform::NamedEvent> event_;
  base::SignalPtr stop_;
  base::SignalPtr done_ = base::makeSignal();  // closed by the destructor
  std::thread waiter_;                          // waits on the event, calls show
  std::thread stopper_;                         // cancels the wait once stop closes
};

// Creates the panel event for `id` and starts watching it; returns at once.
// nullptr when the event cannot be created or exists already (another
// watcher for `id` is alive): later starts then still end, but cannot bring
// this agent's panel up. Keep the result for as long as the watch should
// run.
[[nodiscard]] std::unique_ptr<ShowPanelWatch> watchShowPanel(const std::string& id,
                                                             std::function<void()> show,
                                                             base::SignalPtr stop);

}  // namespace agent
