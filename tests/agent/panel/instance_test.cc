#include "agent/panel/instance.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "base/sync.h"
#include "platform/instance.h"
#include "support/eventually.h"
#include "support/temp_folder.h"
#include "support/scoped_env.h"

namespace agent {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// Real session objects, so every test takes a machine ID of its own. One
// process holds both sides: the objects behave within a process as they do
// between two, and the instance lock stays held until the test program ends.
std::string uniqueId() {
  static std::atomic<int> counter{0};
  return "test-" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()) + "-" +
         std::to_string(counter++);
}

class Instance : public ::testing::Test {
 protected:
#ifndef _WIN32
  // Keeps the lock files and FIFOs out of the user's real runtime folder.
  testsupport::TempFolder runtime;
  testsupport::ScopedEnv env{"XDG_RUNTIME_DIR", runtime.path()};
#endif
  const std::string id = uniqueId();
};

// Counts calls of show and reports the first one.
struct ShowCounter {
  std::atomic<int> calls{0};
  base::SignalPtr shown = base::makeSignal();
  std::function<void()> action() {
    return [this] {
      ++calls;
      shown->close();
    };
  }
};

TEST(InstanceNames, AreBuiltFromTheMachineId) {
  EXPECT_EQ(instanceMutexName("123456789012"), "Local\\MorvathRemote-agente-123456789012");
  EXPECT_EQ(panelEventName("123456789012"), "Local\\MorvathRemote-painel-123456789012");
}

TEST_F(Instance, SecondStartAsksTheFirstForItsPanelAndEnds) {
  ShowCounter counter;
  base::SignalPtr stop = base::makeSignal();
  ASSERT_TRUE(claimInstance(id, seconds(0)));
  auto watch = watchShowPanel(id, counter.action(), stop);
  ASSERT_NE(watch, nullptr);

  EXPECT_FALSE(claimInstance(id, seconds(0)));
  EXPECT_TRUE(counter.shown->waitFor(seconds(10)));
  // Another ID is another agent.
  EXPECT_TRUE(claimInstance(id + "-b", seconds(0)));
}

TEST_F(Instance, SecondStartWaitsOutItsDeadlineEvenWithoutAWatcher) {
  ASSERT_TRUE(claimInstance(id, seconds(0)));
  const base::TimePoint begin = base::Clock::now();
  EXPECT_FALSE(claimInstance(id, milliseconds(600)));
  EXPECT_GE(base::Clock::now() - begin, milliseconds(500));
  EXPECT_FALSE(platform::signalNamedEvent(panelEventName(id)));
}

TEST_F(Instance, OnlyOneWatcherPerIdAndTheNameIsFreeAgainAfterIt) {
  ShowCounter first, second;
  base::SignalPtr stop = base::makeSignal();
  auto watch = watchShowPanel(id, first.action(), stop);
  ASSERT_NE(watch, nullptr);
  EXPECT_EQ(watchShowPanel(id, second.action(), stop), nullptr);

  watch.reset();
  EXPECT_FALSE(platform::signalNamedEvent(panelEventName(id)));
  auto again = watchShowPanel(id, second.action(), stop);
  ASSERT_NE(again, nullptr);
  EXPECT_TRUE(platform::signalNamedEvent(panelEventName(id)));
  EXPECT_TRUE(second.shown->waitFor(seconds(10)));
  EXPECT_EQ(first.calls, 0);
}

TEST_F(Instance, EverySetOfTheEventShowsThePanelAgain) {
  std::atomic<int> calls{0};
  base::SignalPtr twice = base::makeSignal();
  base::SignalPtr stop = base::makeSignal();
  auto watch = watchShowPanel(
      id,
      [&] {
        if (++calls == 2) twice->close();
      },
      stop);
  ASSERT_NE(watch, nullptr);
  // Each set is sent only once the previous one has been seen, so the
  // auto-reset event cannot merge them.
  ASSERT_TRUE(platform::signalNamedEvent(panelEventName(id)));
  (void)testsupport::eventually([&] { return calls != 0; });
  ASSERT_EQ(calls, 1);
  ASSERT_TRUE(platform::signalNamedEvent(panelEventName(id)));
  EXPECT_TRUE(twice->waitFor(seconds(10)));
}

TEST_F(Instance, WatchEndsWhenStopClosesOrWhenDestroyed) {
  ShowCounter counter;
  base::SignalPtr stop = base::makeSignal();
  auto watch = watchShowPanel(id, counter.action(), stop);
  ASSERT_NE(watch, nullptr);
  stop->close();
  // A request after the stop never reaches show, whichever comes first of
  // the cancel and the set; the destructor then joins the ended threads.
  (void)platform::signalNamedEvent(panelEventName(id));
  watch.reset();
  EXPECT_EQ(counter.calls, 0);

  // Never stopped: destroying the watch ends it all the same.
  auto unstopped = watchShowPanel(id, counter.action(), base::makeSignal());
  ASSERT_NE(unstopped, nullptr);
  unstopped.reset();
  EXPECT_EQ(counter.calls, 0);
}

}  // namespace
}  // namespace agent
