// The session helper's supervision over fake sessions and a fake clock:
// which session is the user's, how a helper is started, and when the
// service starts, keeps, stops or holds back a helper.

#include "agent/service/helper.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "fakes/fake_sessions.h"

namespace agent {
namespace {

using namespace std::chrono_literals;
using fakes::FakeSessions;
using platform::SessionEntry;

constexpr std::uint32_t kDisconnected = 4;  // WTSDisconnected

TEST(ServiceHealth, Table) {
  const base::TimePoint t0{};
  struct Case {
    int line;
    base::Duration sinceStart;
    bool session, alive;
    base::Duration helperAge;
    bool want;
  };
  const Case cases[] = {
      {__LINE__, 59s, false, false, 0s, false},  // the first minute is never healthy
      {__LINE__, 59s, true, true, 59s, false},
      {__LINE__, 60s, false, false, 0s, true},  // nobody logged on: nothing to judge
      {__LINE__, 60s, true, false, 50s, false},
      {__LINE__, 90s, true, true, 20s, false},  // more than 20 s, not exactly 20
      {__LINE__, 90s, true, true, 21s, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    base::TimePoint now = t0 + c.sinceStart;
    EXPECT_EQ(healthy(now, t0, c.session, c.alive, now - c.helperAge), c.want);
  }
}

TEST(UserSession, ConsoleFirstThenFirstActiveListedSessionWithAUser) {
  struct Case {
    int line;
    std::uint32_t console;
    std::vector<std::uint32_t> users;
    Result<std::vector<SessionEntry>> list;
    std::optional<std::uint32_t> want;
  };
  const std::vector<SessionEntry> remote = {
      {0, platform::kSessionActive},  // services' session, never a user's
      {2, kDisconnected},
      {3, platform::kSessionActive},  // active, but no token
      {5, platform::kSessionActive},
      {6, platform::kSessionActive},
  };
  const Case cases[] = {
      // Wine: the console session has the user; the list is empty.
      {__LINE__, 1, {1}, std::vector<SessionEntry>{}, 1u},
      // The console wins over a remote session.
      {__LINE__, 1, {1, 5, 6}, remote, 1u},
      {__LINE__, platform::kNoConsoleSession, {0, 2, 5, 6}, remote, 5u},
      // A console nobody is logged on to falls back to the list.
      {__LINE__, 1, {5}, remote, 5u},
      {__LINE__, 1, {}, std::vector<SessionEntry>{}, std::nullopt},
      {__LINE__, platform::kNoConsoleSession, {0, 2}, remote, std::nullopt},
      {__LINE__, platform::kNoConsoleSession, {5}, Error("falhou"), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    FakeSessions s;
    s.console = c.console;
    for (std::uint32_t u : c.users) s.users[u] = 100 + u;
    s.sessionList = c.list;
    EXPECT_EQ(userSession(s), c.want);
    // Every token asked for on the way was let go again.
    for (const std::string& e : s.events) {
      if (e.rfind("token ", 0) != 0) continue;
      EXPECT_NE(std::find(s.events.begin(), s.events.end(), "close " + e), s.events.end());
    }
  }
}

struct HelperFixture : ::testing::Test {
  FakeSessions sessions;
  base::TimePoint clock = base::TimePoint{} + 1000s;
  std::vector<platform::TokenHandle> granted;
  std::optional<Error> grantError;
  HelperDeps deps;
  Helper h;
  base::TimePoint backoffUntil{};

  HelperFixture() {
    deps.sessions = &sessions;
    deps.now = [this] { return clock; };
    deps.grantDataDir = [this](platform::TokenHandle t) -> Status {
      granted.push_back(t);
      if (grantError) return *grantError;
      return {};
    };
    deps.exe = R"(C:\Program Files\Morvath Remote\Morvath Remote.exe)";
    deps.installDir = R"(C:\Program Files\Morvath Remote)";
    sessions.console = 1;
    sessions.users[1] = 0x51;
  }
  void tick(base::Duration d = 3s) {
    clock += d;
    ensureHelper(h, backoffUntil, deps);
  }
};

using LaunchHelper = HelperFixture;

TEST_F(LaunchHelper, StartsTheInstalledExeAsTheSessionUserWithTheDataFolderGrantedFirst) {
  grantError = Error("acesso negado");  // logged; the launch goes on
  Result<std::unique_ptr<platform::ChildProcess>> p = launchHelper(1, deps);
  ASSERT_TRUE(p.ok()) << p.error().message();
  ASSERT_EQ(sessions.starts.size(), 1u);
  const FakeSessions::Start& s = sessions.starts[0];
  EXPECT_EQ(s.exe, deps.exe);
  EXPECT_EQ(s.commandLine, R"("C:\Program Files\Morvath Remote\Morvath Remote.exe" --session)");
  EXPECT_EQ(s.currentDir, deps.installDir);
  EXPECT_EQ(s.token, reinterpret_cast<platform::TokenHandle>(0x51));
  EXPECT_EQ(granted, std::vector<platform::TokenHandle>{reinterpret_cast<platform::TokenHandle>(0x51)});
  EXPECT_EQ(sessions.events, (std::vector<std::string>{"token 1", "start 1", "close token 1"}));
}

TEST_F(LaunchHelper, WithoutATokenNothingElseIsDone) {
  Result<std::unique_ptr<platform::ChildProcess>> p = launchHelper(7, deps);
  ASSERT_FALSE(p.ok());
  EXPECT_EQ(p.error().message(), "sem usuário");
  EXPECT_TRUE(granted.empty());
  EXPECT_TRUE(sessions.starts.empty());
}

using EnsureHelper = HelperFixture;

TEST_F(EnsureHelper, LaunchesOnceForANewSessionAndKeepsALiveOne) {
  tick();
  ASSERT_EQ(sessions.processes.size(), 1u);
  EXPECT_EQ(h.session, 1u);
  EXPECT_EQ(h.since, clock);
  base::TimePoint launched = clock;
  tick();
  tick();
  EXPECT_EQ(sessions.processes.size(), 1u);
  EXPECT_EQ(h.since, launched);
}

TEST_F(EnsureHelper, WithNoUserSessionStopsTheHelperAndStartsNone) {
  tick();
  sessions.users.clear();  // the user logged off
  tick();
  EXPECT_TRUE(sessions.processes[0]->terminated);
  EXPECT_TRUE(sessions.processes[0]->closed);
  EXPECT_EQ(h.proc, nullptr);
  tick();
  EXPECT_EQ(sessions.starts.size(), 1u);
}

TEST_F(EnsureHelper, AnotherConsoleUserGetsANewHelperInTheirSession) {
  tick();
  sessions.console = 2;
  sessions.users[2] = 0x52;
  tick();
  ASSERT_EQ(sessions.processes.size(), 2u);
  EXPECT_TRUE(sessions.processes[0]->terminated);
  EXPECT_EQ(h.session, 2u);
  EXPECT_EQ(sessions.starts[1].token, reinterpret_cast<platform::TokenHandle>(0x52));
}

TEST_F(EnsureHelper, AnEndedHelperIsClosedBeforeItsReplacementStarts) {
  tick();
  sessions.endLatest();
  sessions.events.clear();
  tick();
  ASSERT_EQ(sessions.processes.size(), 2u);
  EXPECT_FALSE(sessions.processes[0]->terminated);  // it ended by itself
  EXPECT_EQ(sessions.events, (std::vector<std::string>{"token 1", "close token 1", "close process 1", "token 1",
                                                       "start 2", "close token 1"}));
}

TEST_F(EnsureHelper, AFailedLaunchIsRetriedNoSoonerThanFiveSecondsLater) {
  sessions.startError = Error("arquivo não encontrado");
  tick();  // t: fails
  EXPECT_EQ(backoffUntil, clock + 5s);
  tick(3s);  // t+3: held back
  EXPECT_EQ(sessions.starts.size(), 1u);
  tick(1999ms);  // t+4.999: still held back
  EXPECT_EQ(sessions.starts.size(), 1u);
  sessions.startError.reset();
  tick(1ms);  // t+5: tried again, and it works
  EXPECT_EQ(sessions.starts.size(), 2u);
  EXPECT_TRUE(h.alive());
}

}  // namespace
}  // namespace agent
