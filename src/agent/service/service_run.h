#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <variant>

#include "agent/service/helper.h"
#include "base/error.h"
#include "base/sync.h"
#include "platform/service_host.h"

// One run of the service "MorvathRemote", from the service manager's start
// to its stop: helper supervision, the recovery settings, and the four
// queues it shares with the update cycle.
namespace agent {

// Tick: the 3-second period of supervision.
struct TickEvent {};
// The update cycle installed a new executable: end the run with (true, 3).
struct RestartEvent {};
// The update cycle asks whether it may replace the executable now; the
// answer goes to `reply`.
struct ReserveEvent {
  std::shared_ptr<base::Queue<bool>> reply;
};
// The update cycle no longer needs the permission it was granted.
struct ReleasedEvent {};
using ServiceEvent = std::variant<platform::ChangeRequest, TickEvent, RestartEvent, ReserveEvent, ReleasedEvent>;

// Everything that reaches the service's loop, in arrival order. The loop
// alone receives from it.
using ServiceInbox = base::Queue<ServiceEvent>;

// The update cycle's side of the four queues: stopUpd, restart (room for
// one), reserve and released. All of them but stopUpd lead into the
// service's inbox, so the loop takes them one at a time with the service
// manager's requests and its ticks. Any thread.
class UpdateQueues {
 public:
  explicit UpdateQueues(std::shared_ptr<ServiceInbox> inbox) : inbox_(std::move(inbox)) {}

  // Closed when the service run ends: the update cycle ends too.
  const base::SignalPtr& stopUpd() const { return stopUpd_; }
  // Asks for the run to end with (true, 3). Only the first ask counts.
  void restart();
  // Whether the executable may be replaced now: true exactly when no helper
  // runs, and from then on no helper starts until released. Waits for the
  // loop's answer; nullopt when the run ended first.
  std::optional<bool> reserve();
  void released();

  // The end of the run (the service's loop only).
  void stop() { stopUpd_->close(); }

 private:
  std::shared_ptr<ServiceInbox> inbox_;
  base::SignalPtr stopUpd_ = base::makeSignal();
  std::atomic<bool> restartSent_{false};
};

// What a service run uses of the machine and the installer.
struct ServiceDeps : HelperDeps {
  std::function<void()> ensureRecovery;
  std::function<Status()> registerUninstall;
  // The update cycle's confirmation of a freshly updated version, handed
  // the health test on every tick that supervises; true when the new
  // version has rolled itself back. None until the update cycle exists.
  std::function<bool(const std::function<bool()>& healthy)> confirmUpdate;
  // Starts the update cycle beside the loop; none in tests of the loop.
  std::function<void()> startUpdateCycle;
  base::Duration tick = std::chrono::seconds(3);
};

// The state of one service run and its steps, owned by the service's loop
// (one thread): the helper, the back-off, `installing` and the start time.
class ServiceRun {
 public:
  ServiceRun(const ServiceDeps& deps, platform::ServiceReporter& reporter) : deps_(deps), reporter_(reporter) {}

  // The start: running with stop and shutdown accepted, the recovery
  // settings and the uninstall registration, the data folder for nobody,
  // the start time, and a first helper.
  void begin();
  // One event of the loop; the run's exit when it ends the run (the
  // helper is stopped by then).
  std::optional<platform::ServiceExit> handle(const ServiceEvent& event);

  bool installing() const { return installing_; }
  const Helper& helper() const { return h_; }
  // The health test for confirmUpdate, at the current time.
  bool healthyNow();

 private:
  platform::ServiceExit end(platform::ServiceExit exit);
  std::optional<platform::ServiceExit> onTick();

  const ServiceDeps& deps_;
  platform::ServiceReporter& reporter_;
  Helper h_;
  base::TimePoint backoffUntil_{};
  bool installing_ = false;
  base::TimePoint start_{};
};

// The service handler: its loop runs a ServiceRun over the inbox and the
// ticks until a stop, shutdown or restart.
class Service final : public platform::ServiceHandler {
 public:
  explicit Service(ServiceDeps deps)
      : deps_(std::move(deps)), inbox_(std::make_shared<ServiceInbox>(64)), queues_(inbox_) {}

  // Dispatcher's thread: the request joins the inbox (a full inbox drops
  // it, which only a stuck loop could cause).
  void changed(const platform::ChangeRequest& request) override;
  platform::ServiceExit execute(platform::ServiceReporter& reporter) override;

  // What the update cycle is handed.
  UpdateQueues& updateQueues() { return queues_; }

 private:
  ServiceDeps deps_;
  std::shared_ptr<ServiceInbox> inbox_;
  UpdateQueues queues_;
};

}  // namespace agent
