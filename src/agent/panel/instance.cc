#include "agent/panel/instance.h"

#include <utility>

#include "base/log.h"
#include "platform/instance.h"

namespace agent {
namespace {

constexpr std::string_view kNamePrefix = "Local\\MorvathRemote-";
constexpr base::Duration kClaimRetry = std::chrono::milliseconds(250);

}  // namespace

std::string instanceMutexName(const std::string& id) { return std::string(kNamePrefix) + "agente-" + id; }

std::string panelEventName(const std::string& id) { return std::string(kNamePrefix) + "painel-" + id; }

bool claimInstance(const std::string& id, base::Duration wait) {
  const base::TimePoint deadline = base::Clock::now() + wait;
  for (;;) {
    Result<bool> claimed = platform::claimProcessLock(instanceMutexName(id));
    if (!claimed.ok()) {
      // Without the guard a second copy could run beside this one; that is
      // better than no agent at all.
      base::logf("instância única: %s", claimed.error().message().c_str());
      return true;
    }
    if (*claimed) return true;
    if (base::Clock::now() >= deadline) break;
    base::sleepFor(kClaimRetry, nullptr);
  }
  // The running agent may not have created its event yet; then there is
  // nobody to ask and this start just ends.
  (void)platform::signalNamedEvent(panelEventName(id));
  return false;
}

ShowPanelWatch::ShowPanelWatch(std::unique_ptr<platform::NamedEvent> event, std::function<void()> show,
                               base::SignalPtr stop)
    : event_(std::move(event)), stop_(std::move(stop)) {
  waiter_ = std::thread([this, show = std::move(show)] {
    for (;;) {
      if (event_->wait() != platform::NamedEvent::Wake::kSet) return;
      if (stop_ && stop_->closed()) return;
      show();
    }
  });
  // The event cannot be waited on together with a Signal, so one small
  // thread turns the closing of either signal into a cancel.
  stopper_ = std::thread([this] {
    base::waitAny({stop_.get(), done_.get()}, base::kForever);
    event_->cancel();
  });
}

ShowPanelWatch::~ShowPanelWatch() {
  done_->close();
  stopper_.join();
  waiter_.join();
}

std::unique_ptr<ShowPanelWatch> watchShowPanel(const std::string& id, std::function<void()> show,
                                               base::SignalPtr stop) {
  Result<std::unique_ptr<platform::NamedEvent>> event = platform::createNamedEvent(panelEventName(id));
  if (!event.ok()) {
    base::logf("pedido de painel: %s", event.error().message().c_str());
    return nullptr;
  }
  return std::make_unique<ShowPanelWatch>(std::move(event.value()), std::move(show), std::move(stop));
}

}  // namespace agent
