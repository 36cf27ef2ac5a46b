#include "agent/panel/tray.h"

#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "agent/agent.h"
#include "agent/machine/notices.h"
#include "agent/panel/panel_files.h"  // embedded::File
#include "base/log.h"
#include "platform/browser.h"
#include "platform/tray.h"

namespace embedded {
const std::vector<File>& tray_icon();  // generated from res/lumesdale.ico
}  // namespace embedded

namespace agent {
namespace {

using platform::Tray;

// Clicks waiting for the watch task; it takes them at once, so a few are
// plenty.
constexpr size_t kClickQueue = 8;

bool isInstalledCopy(Agent& a) { return a.config.runningInstalled ? a.config.runningInstalled() : false; }

// The tray's task beside its loop: the tooltip on every tick, the menu's
// clicks, and the end of the loop once the quit signal is raised. The
// tooltip is handed on only when its text changes: an idle agent leaves
// the icon, and so the screen, alone.
void watchTray(Agent& a, const base::SignalPtr& quit, Tray& tray, const std::shared_ptr<Tray::Clicks>& clicks,
               Tray::ItemId openItem, Tray::ItemId closeItem, const std::string& panelUrl, base::Duration tick,
               std::string tooltip) {
  base::TimePoint nextTick = base::Clock::now() + tick;
  for (;;) {
    std::optional<Tray::ItemId> click = clicks->receive({quit.get()}, nextTick);
    if (quit->closed()) break;
    if (click) {
      if (*click == closeItem) {
        a.raiseQuit();
      } else if (*click == openItem && a.os.browser) {
        a.os.browser->open(panelUrl);
      }
      continue;
    }
    std::string text = "Lumesdale: " + std::string(trayPhrase(a.status().Action));
    if (text != tooltip) {
      tooltip = std::move(text);
      tray.setTooltip(tooltip);
    }
    // Like a ticker: ticks missed while busy are dropped, not made up.
    const base::TimePoint now = base::Clock::now();
    nextTick += tick;
    if (nextTick <= now) nextTick = now + tick;
  }
  tray.end();
}

}  // namespace

std::string_view trayIcon() {
  const embedded::File& f = embedded::tray_icon().front();
  return {reinterpret_cast<const char*>(f.data), f.size};
}

std::string_view trayPhrase(std::string_view state) {
  if (state == stateWord(State::kAwaitingApproval)) return "pedido de acesso";
  if (state == stateWord(State::kReady)) return "pronto para conexão";
  if (state == stateWord(State::kConnecting)) return "conectando…";
  if (state == stateWord(State::kInSession)) return "sendo controlado agora";
  return "acesso desligado";
}

void runUi(Agent& a, const std::string& panelUrl, Tray* tray, base::Duration tick) {
  base::SignalPtr quit;
  {
    std::lock_guard lk(a.mu);
    quit = a.quit;
  }
  if (!tray) {
    quit->wait();
    return;
  }
  std::thread watch;
  Status s = tray->run([&] {
    tray->setIcon(trayIcon());
    const std::string tooltip = "Lumesdale";
    tray->setTooltip(tooltip);
    auto clicks = std::make_shared<Tray::Clicks>(kClickQueue);
    const std::string lang = uiLang();
    const Tray::ItemId openItem = tray->addItem(textIn("trayOpen", lang), clicks);
    tray->addSeparator();
    const Tray::ItemId closeItem = tray->addItem(textIn("trayClose", lang), clicks);
    // The installed copy is kept running by the service: closing it from
    // the menu would only bring it back.
    if (isInstalledCopy(a)) tray->hideItem(closeItem);
    watch = std::thread(
        [&a, quit, tray, clicks, openItem, closeItem, panelUrl, tick, tooltip] {
          watchTray(a, quit, *tray, clicks, openItem, closeItem, panelUrl, tick, tooltip);
        });
  });
  if (!s.ok()) base::logf("bandeja: %s", s.error().message().c_str());
  if (!watch.joinable()) {
    quit->wait();
    return;
  }
  a.raiseQuit();  // nothing when the loop ended for the quit signal
  watch.join();
}

}  // namespace agent
