#include "agent/service/update_cycle.h"

#include "agent/build_settings.h"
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

UpdateSettings cycleSettings() {
  UpdateSettings s = installedUpdateSettings(build::appVersion, build::defaultRelay, build::updateKey);
#ifdef LUMESDALE_UPDATE_TEST
  // The build for the update cycle's Wine test looks for a release soon
  // after the service starts.
  s.timings.firstCheck = Jitter{std::chrono::seconds(2), 1, std::chrono::seconds(0)};
#endif
#ifdef LUMESDALE_UPDATE_TEST_ROLLBACK_AFTER_S
  // A version whose own deadline passes before its first minute is over,
  // so it never proves healthy in time.
  s.timings.rollbackAfter = std::chrono::seconds(LUMESDALE_UPDATE_TEST_ROLLBACK_AFTER_S);
  s.timings.selfRollbackGrace = std::chrono::seconds(LUMESDALE_UPDATE_TEST_SELF_GRACE_S);
#endif
  return s;
}

#ifdef LUMESDALE_UPDATE_TEST
class NoUsers final : public platform::Sessions {
 public:
  explicit NoUsers(std::unique_ptr<platform::Sessions> real) : real_(std::move(real)) {}
  std::uint32_t consoleSession() override { return platform::kNoConsoleSession; }
  Result<std::unique_ptr<platform::UserToken>> userToken(std::uint32_t session) override {
    return real_->userToken(session);
  }
  Result<std::vector<platform::SessionEntry>> list() override { return std::vector<platform::SessionEntry>{}; }
  Result<std::unique_ptr<platform::ChildProcess>> startAsUser(const platform::UserToken& token, const std::string& exe,
                                                              const std::string& commandLine,
                                                              const std::string& currentDir) override {
    return real_->startAsUser(token, exe, commandLine, currentDir);
  }

 private:
  std::unique_ptr<platform::Sessions> real_;
};
#endif

}  // namespace

#ifdef LUMESDALE_UPDATE_TEST
std::unique_ptr<platform::Sessions> withoutUsers(std::unique_ptr<platform::Sessions> sessions) {
  return std::make_unique<NoUsers>(std::move(sessions));
}
#endif

std::unique_ptr<UpdateHost> serviceUpdateHost(UpdateQueues& queues, platform::Sessions& sessions) {
  return std::make_unique<QueueHost>(queues, sessions);
}

UpdateCycle::UpdateCycle(platform::Sessions& sessions, UpdateQueues& queues)
    : sessions_(sessions),
      queues_(queues),
      settings_(cycleSettings()),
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
