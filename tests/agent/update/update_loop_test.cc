#include "agent/update/update_loop.h"

#include <gtest/gtest.h>

#include <deque>

#include "agent/update/update_fixture.h"

namespace {

using namespace std::chrono_literals;
using updatetest::Installed;
using updatetest::kExeUrl;
using updatetest::kManifestUrl;
using updatetest::signedManifest;

// The service's side, scripted: the run ends at the wait after `waitsLeft`
// waits; reserve and the logged-on question answer from their lists (then
// true and false). Everything asked is written to `events`.
class FakeHost final : public agent::UpdateHost {
 public:
  int waitsLeft = 100;
  std::deque<bool> reserveAnswers;
  std::deque<bool> loggedOn;
  std::vector<base::Duration> waits;
  std::vector<std::string> events;

  bool wait(base::Duration d) override {
    waits.push_back(d);
    if (waitsLeft-- == 0) return false;
    return true;
  }
  bool reserve() override {
    events.push_back("reserve");
    bool a = reserveAnswers.empty() ? true : reserveAnswers.front();
    if (!reserveAnswers.empty()) reserveAnswers.pop_front();
    return a;
  }
  bool released() override {
    events.push_back("released");
    return true;
  }
  void restart() override { events.push_back("restart"); }
  bool userLoggedOn() override {
    events.push_back("logged on?");
    bool a = !loggedOn.empty() && loggedOn.front();
    if (!loggedOn.empty()) loggedOn.pop_front();
    return a;
  }
};

TEST(UpdateLoop, RemovesLeftoversAndKeepsThePreviousVersionOfAnUnconfirmedSwap) {
  for (bool pending : {false, true}) {
    SCOPED_TRACE(pending);
    Installed m;
    m.sys.files[m.paths.previous] = "old";
    m.sys.files[m.paths.failed] = "failed";
    m.sys.files[m.paths.partial()] = "part";
    if (pending) m.sys.files[m.paths.pending()] = R"({"to":"1.0.0"})";
    FakeHost host;
    host.waitsLeft = 0;
    agent::updateLoop(host, m.sys, m.settings);
    EXPECT_EQ(m.sys.has(m.paths.previous), pending);
    EXPECT_FALSE(m.sys.has(m.paths.failed));
    EXPECT_FALSE(m.sys.has(m.paths.partial()));
    EXPECT_TRUE(m.sys.requests.empty());
  }
}

TEST(UpdateLoop, FirstAndLaterChecksWaitTheirDelaysPlusARandomPart) {
  Installed m;
  m.sys.answer(kManifestUrl, 404, "");
  m.sys.randoms = {299, 3599, 0};
  FakeHost host;
  host.waitsLeft = 3;
  agent::updateLoop(host, m.sys, m.settings);
  EXPECT_EQ(host.waits, (std::vector<base::Duration>{419s, 25199s, 21600s, 21600s}));
  EXPECT_EQ(m.sys.requests.size(), 3u);
  EXPECT_TRUE(m.sys.logs.empty());  // "no release" is not worth a line
  EXPECT_TRUE(host.events.empty());
}

TEST(UpdateLoop, AFailedCheckIsLoggedAndTriedAgainLater) {
  Installed m;
  m.sys.answer(kManifestUrl, 200, "{}");
  FakeHost host;
  host.waitsLeft = 1;
  agent::updateLoop(host, m.sys, m.settings);
  EXPECT_EQ(m.sys.logs, (std::vector<std::string>{"atualização: assinatura do manifesto inválida"}));
  EXPECT_EQ(host.waits, (std::vector<base::Duration>{120s, 21600s}));
}

TEST(UpdateLoop, AHelperHoldsTheUpdateUntilNobodyIsLoggedOnThenItInstallsAndAsksForTheRestart) {
  Installed m;
  m.publish(signedManifest("1.1.0", kExeUrl));
  FakeHost host;
  host.reserveAnswers = {false, true};
  host.loggedOn = {true, true, false};
  agent::updateLoop(host, m.sys, m.settings);

  EXPECT_EQ(host.waits, (std::vector<base::Duration>{120s, 60s, 60s, 60s, 1s}));
  EXPECT_EQ(host.events, (std::vector<std::string>{"reserve", "logged on?", "logged on?", "logged on?", "reserve",
                                                   "restart"}));
  EXPECT_EQ(m.sys.logs, (std::vector<std::string>{"atualizado para 1.1.0"}));  // the hold is not logged
  EXPECT_EQ(m.sys.contents(m.paths.exe), updatetest::payload());
  EXPECT_EQ(m.sys.requests.size(), 4u);  // fetched again for the second try
}

TEST(UpdateLoop, AGrantedReserveIsReleasedWhenNothingWasInstalled) {
  Installed m;
  m.publish(signedManifest("1.1.0", kExeUrl));
  m.sys.fail("inherit " + m.paths.exe);
  FakeHost host;
  host.waitsLeft = 1;
  agent::updateLoop(host, m.sys, m.settings);
  EXPECT_EQ(host.events, (std::vector<std::string>{"reserve", "released"}));
  EXPECT_EQ(m.sys.logs, (std::vector<std::string>{"atualização: troca do exe: falha de teste"}));
  EXPECT_EQ(host.waits.back(), 21600s);
}

TEST(UpdateLoop, EndsWhenTheRunEndsWhileAHelperHoldsTheUpdate) {
  Installed m;
  m.publish(signedManifest("1.1.0", kExeUrl));
  FakeHost host;
  host.reserveAnswers = {false};
  host.loggedOn = {true};
  host.waitsLeft = 2;
  agent::updateLoop(host, m.sys, m.settings);
  EXPECT_EQ(host.waits, (std::vector<base::Duration>{120s, 60s, 60s}));
  EXPECT_EQ(m.sys.contents(m.paths.exe), updatetest::kRunningExe);
}

}  // namespace
