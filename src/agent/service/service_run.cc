#include "agent/service/service_run.h"

#include "base/log.h"

namespace agent {

using platform::ServiceExit;
using platform::ServiceState;
using platform::ServiceStatus;

void UpdateQueues::restart() {
  if (restartSent_.exchange(true)) return;  // room for one
  (void)inbox_->offer(RestartEvent{});
}

std::optional<bool> UpdateQueues::reserve() {
  auto reply = std::make_shared<base::Queue<bool>>(1);
  if (!inbox_->offer(ReserveEvent{reply})) return std::nullopt;
  return reply->receive({stopUpd_.get()});
}

void UpdateQueues::released() { (void)inbox_->offer(ReleasedEvent{}); }

void ServiceRun::begin() {
  reporter_.report(ServiceStatus{ServiceState::kStartPending, 0});
  reporter_.report(ServiceStatus{ServiceState::kRunning, platform::kAcceptStop | platform::kAcceptShutdown});
  deps_.ensureRecovery();
  // Keeps the version and size in the list of installed applications
  // current after every update; a failure changes nothing here.
  (void)deps_.registerUninstall();
  if (Status s = deps_.grantDataDir(nullptr); !s.ok()) {
    base::logf("permissão da pasta de dados: %s", s.error().message().c_str());
  }
  start_ = deps_.now();
  if (deps_.startUpdateCycle) deps_.startUpdateCycle();
  ensureHelper(h_, backoffUntil_, deps_);
}

ServiceExit ServiceRun::end(ServiceExit exit) {
  reporter_.report(ServiceStatus{ServiceState::kStopPending, 0});
  h_.stop();
  return exit;
}

bool ServiceRun::healthyNow() {
  bool session = userSession(*deps_.sessions).has_value();
  return healthy(deps_.now(), start_, session, h_.alive(), h_.since);
}

std::optional<ServiceExit> ServiceRun::onTick() {
  // While an update replaces the executable, no helper is started or
  // judged.
  if (installing_) return std::nullopt;
  ensureHelper(h_, backoffUntil_, deps_);
  if (deps_.confirmUpdate && deps_.confirmUpdate([this] { return healthyNow(); })) {
    return end(ServiceExit{true, 3});  // the new version rolled itself back
  }
  return std::nullopt;
}

std::optional<ServiceExit> ServiceRun::handle(const ServiceEvent& event) {
  if (const auto* change = std::get_if<platform::ChangeRequest>(&event)) {
    switch (change->control) {
      case platform::kControlStop:
      case platform::kControlShutdown:
        return end(ServiceExit{false, 0});
      case platform::kControlInterrogate:
        reporter_.report(change->current);
        return std::nullopt;
      default:
        return std::nullopt;
    }
  }
  if (std::holds_alternative<RestartEvent>(event)) return end(ServiceExit{true, 3});
  if (std::holds_alternative<TickEvent>(event)) return onTick();
  if (std::holds_alternative<ReleasedEvent>(event)) {
    installing_ = false;
    return std::nullopt;
  }
  if (const auto* reserve = std::get_if<ReserveEvent>(&event)) {
    // The answer and `installing` are one step of this loop, so no helper
    // can start between the check and the update's replacement.
    bool answer = !h_.alive();
    installing_ = answer;
    (void)reserve->reply->offer(answer);
  }
  return std::nullopt;
}

void Service::changed(const platform::ChangeRequest& request) { (void)inbox_->offer(request); }

ServiceExit Service::execute(platform::ServiceReporter& reporter) {
  ServiceRun run(deps_, reporter);
  base::TimePoint nextTick = base::Clock::now() + deps_.tick;
  run.begin();
  for (;;) {
    std::optional<ServiceEvent> event = inbox_->receive({}, nextTick);
    if (!event) {
      // Like a ticker, a slow step drops the ticks it missed.
      base::TimePoint now = base::Clock::now();
      while (nextTick <= now) nextTick += deps_.tick;
      event = TickEvent{};
    }
    if (std::optional<ServiceExit> exit = run.handle(*event)) {
      queues_.stop();
      return *exit;
    }
  }
}

}  // namespace agent
