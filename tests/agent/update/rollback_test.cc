#include "agent/update/rollback.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "agent/update/update_fixture.h"

namespace {

using namespace std::chrono_literals;
using updatetest::Installed;
using updatetest::kRunningExe;

// The new version's copy: version 1.1.0 runs after a swap from 1.0.0.
struct Updated : Installed {
  Updated() { settings.version = "1.1.0"; }
};

// The previous executable is back, the failed one kept, its version
// refused and the record gone.
void expectRolledBack(const Installed& m) {
  EXPECT_EQ(m.sys.contents(m.paths.exe), kRunningExe);
  EXPECT_EQ(m.sys.contents(m.paths.failed), "the new 1.1.0");
  EXPECT_EQ(m.sys.contents(m.paths.refused()), "1.1.0");
  EXPECT_FALSE(m.sys.has(m.paths.previous));
  EXPECT_FALSE(m.sys.has(m.paths.pending()));
}

// Still swapped: the new executable in place, the previous one and the
// record kept.
void expectSwapped(const Installed& m) {
  EXPECT_EQ(m.sys.contents(m.paths.exe), "the new 1.1.0");
  EXPECT_EQ(m.sys.contents(m.paths.previous), kRunningExe);
  EXPECT_TRUE(m.sys.has(m.paths.pending()));
  EXPECT_FALSE(m.sys.has(m.paths.refused()));
}

int count(const std::vector<std::string>& calls, const std::string& call) {
  return static_cast<int>(std::count(calls.begin(), calls.end(), call));
}

TEST(ConfirmUpdate, AHealthyNewVersionIsConfirmedAndThenItsRecordAndThePreviousOneGo) {
  Updated m;
  m.swapped("1.1.0", m.sys.clock - 100s);
  EXPECT_FALSE(agent::confirmUpdate(m.sys, m.settings, [] { return true; }));
  EXPECT_EQ(m.sys.logs, (std::vector<std::string>{"versão 1.1.0 confirmada"}));
  EXPECT_EQ(m.sys.contents(m.paths.exe), "the new 1.1.0");
  EXPECT_FALSE(m.sys.has(m.paths.previous));
  EXPECT_FALSE(m.sys.has(m.paths.pending()));
  // Confirmed on disk first, so that a watchdog polling meanwhile ends.
  const std::string tmp = m.paths.pending() + ".tmp";
  EXPECT_EQ(m.sys.calls, (std::vector<std::string>{"write " + tmp, "rename " + tmp + " " + m.paths.pending(),
                                                   "remove " + m.paths.previous, "remove " + m.paths.pending()}));
}

TEST(ConfirmUpdate, AConfirmationThatCouldNotFinishIsFinishedOnALaterTick) {
  Updated m;
  m.swapped("1.1.0", m.sys.clock - 100s);
  m.sys.fail("remove " + m.paths.previous);
  EXPECT_FALSE(agent::confirmUpdate(m.sys, m.settings, [] { return true; }));
  EXPECT_TRUE(agent::readPending(m.sys, m.paths)->Healthy);
  EXPECT_TRUE(m.sys.has(m.paths.previous));

  // Confirmed already: the health test is not asked again, nor logged.
  m.sys.logs.clear();
  EXPECT_FALSE(agent::confirmUpdate(m.sys, m.settings, [] { return false; }));
  EXPECT_FALSE(m.sys.has(m.paths.previous));
  EXPECT_FALSE(m.sys.has(m.paths.pending()));
  EXPECT_TRUE(m.sys.logs.empty());
}

TEST(ConfirmUpdate, AFailedRecordWriteIsTriedAgain) {
  Updated m;
  m.swapped("1.1.0", m.sys.clock - 100s);
  m.sys.fail("write " + m.paths.pending() + ".tmp");
  EXPECT_FALSE(agent::confirmUpdate(m.sys, m.settings, [] { return true; }));
  expectSwapped(m);
  EXPECT_TRUE(m.sys.logs.empty());
}

TEST(ConfirmUpdate, AnUnhealthyNewVersionRollsItselfBackOnlyAfterThreeHundredSeconds) {
  Updated m;
  m.swapped("1.1.0", m.sys.clock - 300s);
  EXPECT_FALSE(agent::confirmUpdate(m.sys, m.settings, [] { return false; }));
  expectSwapped(m);

  m.sys.clock += 1s;
  EXPECT_TRUE(agent::confirmUpdate(m.sys, m.settings, [] { return false; }));
  expectRolledBack(m);
  EXPECT_EQ(m.sys.logs, (std::vector<std::string>{"versão 1.1.0 sem saúde no prazo; voltando para 1.0.0"}));
}

TEST(ConfirmUpdate, ARecordOfAnotherVersionGoesAfterSevenHundredTwentySeconds) {
  Installed m;  // 1.0.0 runs: the record names a version that is not running
  m.sys.files[m.paths.pending()] = agent::pendingJson(agent::Pending{"1.0.0", "1.1.0", m.sys.clock - 720s, false});
  EXPECT_FALSE(agent::confirmUpdate(m.sys, m.settings, [] { return true; }));
  EXPECT_TRUE(m.sys.has(m.paths.pending()));
  m.sys.clock += 1s;
  EXPECT_FALSE(agent::confirmUpdate(m.sys, m.settings, [] { return true; }));
  EXPECT_FALSE(m.sys.has(m.paths.pending()));
  EXPECT_EQ(m.sys.contents(m.paths.exe), kRunningExe);
  EXPECT_TRUE(m.sys.logs.empty());
}

TEST(SelfRollback, FailuresLeaveTheSwapOrOnlyDropTheRecord) {
  const base::SystemTime longAgo = std::chrono::system_clock::from_time_t(1798000000);
  const agent::Pending record{"1.0.0", "1.1.0", longAgo, false};
  {
    SCOPED_TRACE("no previous version");
    Updated m;
    m.swapped("1.1.0", longAgo);
    m.sys.files.erase(m.paths.previous);
    EXPECT_FALSE(agent::selfRollback(m.sys, m.settings, record));
    EXPECT_FALSE(m.sys.has(m.paths.pending()));
    EXPECT_EQ(m.sys.contents(m.paths.exe), "the new 1.1.0");
    EXPECT_FALSE(m.sys.has(m.paths.refused()));
  }
  for (bool first : {true, false}) {
    SCOPED_TRACE(first ? "the running one cannot move" : "the previous one cannot move");
    Updated m;
    m.swapped("1.1.0", longAgo);
    m.sys.files[m.paths.failed] = "an older failure";
    m.sys.fail(first ? "rename " + m.paths.exe : "rename " + m.paths.previous);
    EXPECT_FALSE(agent::selfRollback(m.sys, m.settings, record));
    expectSwapped(m);
    EXPECT_FALSE(m.sys.has(m.paths.failed));
    EXPECT_TRUE(m.sys.logs.empty());
  }
}

TEST(Watchdog, RollsBackAtTheFirstPollMoreThanTwoHundredFortySecondsAfterTheSwap) {
  Installed m;  // the previous version runs the watchdog
  m.swapped("1.1.0", m.sys.clock);
  const base::SystemTime swap = m.sys.clock;
  agent::runWatchdog(m.sys, m.settings);

  expectRolledBack(m);
  EXPECT_EQ(m.sys.logs, (std::vector<std::string>{"versão 1.1.0 não subiu; voltou para 1.0.0"}));
  EXPECT_EQ(count(m.sys.calls, "sleep 5000"), 49);
  // The service is stopped before the executables move and started after.
  auto at = [&](const std::string& call) { return std::find(m.sys.calls.begin(), m.sys.calls.end(), call); };
  EXPECT_LT(at("service stop"), at("rename " + m.paths.exe + " " + m.paths.failed));
  EXPECT_GT(at("service start"), at("rename " + m.paths.previous + " " + m.paths.exe));
  EXPECT_EQ(count(m.sys.calls, "service start"), 1);
  EXPECT_EQ(m.sys.clock - swap, 245s);
}

TEST(Watchdog, EndsWhenTheRecordIsConfirmedOrGone) {
  for (bool confirmed : {true, false}) {
    SCOPED_TRACE(confirmed);
    Installed m;
    m.swapped("1.1.0", m.sys.clock - 1000s, confirmed);
    if (!confirmed) m.sys.files.erase(m.paths.pending());
    agent::runWatchdog(m.sys, m.settings);
    EXPECT_EQ(m.sys.calls, (std::vector<std::string>{"sleep 5000"}));
    EXPECT_EQ(m.sys.contents(m.paths.exe), "the new 1.1.0");
  }
}

TEST(Rollback, RenamesTheFailedExecutableTwentyTimesFiveHundredMillisecondsApart) {
  for (int failures : {19, 20}) {
    SCOPED_TRACE(failures);
    Installed m;
    m.swapped("1.1.0", m.sys.clock - 1000s);
    m.sys.fail("rename " + m.paths.exe, failures);
    const agent::Pending record = *agent::readPending(m.sys, m.paths);
    agent::rollback(m.sys, m.settings, record);
    EXPECT_EQ(count(m.sys.calls, "sleep 500"), failures);
    EXPECT_EQ(count(m.sys.calls, "service start"), 1);
    if (failures == 19) {
      expectRolledBack(m);
    } else {
      expectSwapped(m);
      EXPECT_TRUE(m.sys.logs.empty());
    }
  }
}

TEST(Rollback, APreviousVersionThatCannotMoveBackIsUndoneAndTheServiceStartedAgain) {
  Installed m;
  m.swapped("1.1.0", m.sys.clock - 1000s);
  m.sys.fail("rename " + m.paths.previous);
  agent::rollback(m.sys, m.settings, *agent::readPending(m.sys, m.paths));
  expectSwapped(m);
  EXPECT_FALSE(m.sys.has(m.paths.failed));
  EXPECT_EQ(count(m.sys.calls, "service stop"), 1);
  EXPECT_EQ(count(m.sys.calls, "service start"), 1);
}

TEST(Rollback, NothingHappensWithoutThePreviousVersionOrTheService) {
  for (bool previous : {false, true}) {
    SCOPED_TRACE(previous);
    Installed m;
    m.swapped("1.1.0", m.sys.clock - 1000s);
    if (!previous) m.sys.files.erase(m.paths.previous);
    m.sys.serviceMissing = previous;
    agent::rollback(m.sys, m.settings, *agent::readPending(m.sys, m.paths));
    EXPECT_TRUE(m.sys.calls.empty());
    EXPECT_EQ(m.sys.contents(m.paths.exe), "the new 1.1.0");
  }
}

}  // namespace
