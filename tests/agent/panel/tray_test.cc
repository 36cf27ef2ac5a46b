#include "agent/panel/tray.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "agent/agent.h"
#include "agent/machine/notices.h"
#include "fakes/fake_facilities.h"
#include "fakes/fake_tray.h"
#include "support/eventually.h"

namespace agent {
namespace {

using namespace std::chrono_literals;

constexpr char kUrl[] = "http://127.0.0.1:47823/#k=abc";
// Long enough that no tick lands inside a test that does not want one.
constexpr base::Duration kNoTick = std::chrono::hours(1);

using testsupport::eventually;

// runUi on a thread of its own, as the entry's main thread would run it.
class RunningUi {
 public:
  RunningUi(Agent& a, platform::Tray* tray, base::Duration tick)
      : thread_([this, &a, tray, tick] {
          runUi(a, kUrl, tray, tick);
          returned_->close();
        }) {}
  ~RunningUi() { thread_.join(); }
  bool returned(base::Duration within = 5s) const { return returned_->waitFor(within); }

 private:
  base::SignalPtr returned_ = base::makeSignal();
  std::thread thread_;
};

std::string openTitle() { return textIn("trayOpen", uiLang()); }
std::string closeTitle() { return textIn("trayClose", uiLang()); }

TEST(Tray, BuildsTheMenuAndItsCloseItemEndsTheProgram) {
  Agent a(AgentConfig{}, platform::Facilities{});
  fakes::FakeTray tray;
  RunningUi ui(a, &tray, kNoTick);
  ASSERT_TRUE(eventually([&] { return tray.calls().size() >= 5; }));
  const std::vector<std::string> menu = {"icon " + std::to_string(trayIcon().size()), "tooltip Lumesdale",
                                         "item 1 " + openTitle(), "separator", "item 3 " + closeTitle()};
  EXPECT_EQ(tray.calls(), menu) << "a standalone copy keeps its close item";
  EXPECT_EQ(tray.icon(), trayIcon());

  ASSERT_TRUE(tray.click(closeTitle()));
  EXPECT_TRUE(a.quit->waitFor(5s));
  ASSERT_TRUE(ui.returned());
  std::vector<std::string> ended = menu;
  ended.push_back("end");
  EXPECT_EQ(tray.calls(), ended) << "the loop is ended exactly once";
}

TEST(Tray, TheInstalledCopyHidesTheCloseItem) {
  AgentConfig config;
  config.runningInstalled = [] { return true; };
  Agent a(std::move(config), platform::Facilities{});
  fakes::FakeTray tray;
  RunningUi ui(a, &tray, kNoTick);
  ASSERT_TRUE(eventually([&] { return tray.calls().size() >= 6; }));
  EXPECT_EQ(tray.calls().at(4), "item 3 " + closeTitle());
  EXPECT_EQ(tray.calls().at(5), "hide 3");
  EXPECT_FALSE(tray.click(closeTitle()));
  a.raiseQuit();
  ASSERT_TRUE(ui.returned());
  EXPECT_EQ(tray.calls().back(), "end");
}

TEST(Tray, TheOpenItemOpensThePanelAndKeepsRunning) {
  fakes::FakeFacilities os;
  fakes::FakeBrowser& browser = os.browser;
  Agent a(AgentConfig{}, os.take({fakes::Facility::kBrowser}));
  fakes::FakeTray tray;
  RunningUi ui(a, &tray, kNoTick);
  ASSERT_TRUE(eventually([&] { return tray.click(openTitle()); }));
  ASSERT_TRUE(eventually([&] { return browser.opened().size() == 1; }));
  EXPECT_EQ(browser.opened().front(), kUrl);
  ASSERT_TRUE(tray.click(openTitle()));
  ASSERT_TRUE(eventually([&] { return browser.opened().size() == 2; })) << "the item works again";
  EXPECT_FALSE(a.quit->closed());
  EXPECT_FALSE(ui.returned(20ms));
  a.raiseQuit();
  EXPECT_TRUE(ui.returned());
}

TEST(Tray, TheTooltipFollowsTheState) {
  Agent a(AgentConfig{}, platform::Facilities{});
  fakes::FakeTray tray;
  RunningUi ui(a, &tray, 5ms);
  const struct {
    State state;
    std::string tooltip;
  } cases[] = {
      {State::kAwaitingApproval, "Lumesdale: pedido de acesso"},     {State::kReady, "Lumesdale: pronto para conexão"},
      {State::kConnecting, "Lumesdale: conectando…"},      {State::kInSession, "Lumesdale: sendo controlado agora"},
      {State::kStopped, "Lumesdale: acesso desligado"},     {State::kDisconnected, "Lumesdale: acesso desligado"},
      {State::kAwaitingApproval, "Lumesdale: pedido de acesso"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(stateWord(c.state)));
    {
      std::lock_guard lk(a.mu);
      a.state = c.state;
    }
    EXPECT_TRUE(tray.waitTooltip(c.tooltip)) << "tooltip: " << tray.tooltip();
  }
  a.raiseQuit();
  EXPECT_TRUE(ui.returned());
}

// Every tick reads the status, and the status asks whether this is the
// installed copy: counting that question counts the ticks.
TEST(Tray, TicksOfAnUnchangedStateSetNoTooltip) {
  auto reads = std::make_shared<std::atomic<int>>(0);
  AgentConfig config;
  config.runningInstalled = [reads] {
    ++*reads;
    return false;
  };
  Agent a(std::move(config), platform::Facilities{});
  fakes::FakeTray tray;
  RunningUi ui(a, &tray, 1ms);
  // Ten whole ticks after the one that was seen: the eleventh read may
  // still be on its way to the tooltip.
  auto tenTicks = [&] {
    const int from = *reads;
    return eventually([&] { return *reads >= from + 11; });
  };
  ASSERT_TRUE(tray.waitTooltip("Lumesdale: acesso desligado"));
  const size_t calls = tray.calls().size();
  ASSERT_TRUE(tenTicks());
  EXPECT_EQ(tray.calls().size(), calls) << "ten ticks of an unchanged state";
  {
    std::lock_guard lk(a.mu);
    a.state = State::kReady;
  }
  ASSERT_TRUE(tray.waitTooltip("Lumesdale: pronto para conexão"));
  ASSERT_TRUE(tenTicks());
  EXPECT_EQ(tray.calls().size(), calls + 1) << "one change of state, one tooltip";
  a.raiseQuit();
  EXPECT_TRUE(ui.returned());
}

TEST(Tray, WithoutATrayTheProgramRunsUntilQuit) {
  fakes::FakeTray failing;
  failing.failRun = "criar janela: sem área de trabalho";
  for (platform::Tray* tray : {static_cast<platform::Tray*>(nullptr), static_cast<platform::Tray*>(&failing)}) {
    SCOPED_TRACE(tray ? "loop fails" : "no tray");
    Agent a(AgentConfig{}, platform::Facilities{});
    RunningUi ui(a, tray, kNoTick);
    EXPECT_FALSE(ui.returned(30ms));
    a.raiseQuit();
    EXPECT_TRUE(ui.returned());
  }
}

TEST(Tray, ALoopThatEndsOnItsOwnQuitsTheProgram) {
  Agent a(AgentConfig{}, platform::Facilities{});
  fakes::FakeTray tray;
  RunningUi ui(a, &tray, kNoTick);
  ASSERT_TRUE(eventually([&] { return tray.calls().size() >= 5; }));
  tray.endOnItsOwn();
  EXPECT_TRUE(ui.returned());
  EXPECT_TRUE(a.quit->closed());
}

}  // namespace
}  // namespace agent
