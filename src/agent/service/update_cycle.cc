#include "agent/service/update_cycle.h"

#include "agent/run/build_settings.h"
#include "agent/service/helper.h"
#include "agent/update/rollback.h"

namespace agent {
namespace {

class QueueHost final : public UpdateHost {
 public:
  QueueHost(UpdateQueues& queues, platform::Sessions& sessions) : queues_(queues), sessions_(sessions) {}

  bool wait(base::Duration d) override { return base::sleepFor(d, queues_.stopUpd()); }
  bool reserve() override { return queues_.reserve().value_or(false); }
  bool released() override {
    if (queues_.stopUpd()->closed()) return false;
    queues_.released();
    return true;
  }
  void restart() override { queues_.restart(); }
  bool userLoggedOn() override { return userSession(sessions_).has_value(); }

 private:
  UpdateQueues& queues_;
  platform::Sessions& sessions_;
};

}  // namespace

std::unique_ptr<UpdateHost> serviceUpdateHost(UpdateQueues& queues, platform::Sessions& sessions) {
  return std::make_unique<QueueHost>(queues, sessions);
}

UpdateCycle::UpdateCycle(platform::Sessions& sessions, UpdateQueues& queues)
    : sessions_(sessions),
      queues_(queues),
      settings_(installedUpdateSettings(build::appVersion, build::defaultRelay, build::updateKey)),
      serviceSide_(makeUpdateSystem()) {}

UpdateCycle::~UpdateCycle() {
  if (!loop_.joinable()) return;
  queues_.stop();
  loop_.join();
}

void UpdateCycle::start() {
  if (loop_.joinable()) return;
  loop_ = std::thread([this] {
    std::unique_ptr<UpdateSystem> sys = makeUpdateSystem();
    std::unique_ptr<UpdateHost> host = serviceUpdateHost(queues_, sessions_);
    updateLoop(*host, *sys, settings_);
  });
}

bool UpdateCycle::confirm(const std::function<bool()>& healthy) {
  return confirmUpdate(*serviceSide_, settings_, healthy);
}

}  // namespace agent
