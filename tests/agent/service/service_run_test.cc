// One run of the service over fake sessions: the statuses it reports, how
// each event ends or steers the run, and the update cycle's queues, step by
// step and then through the service's own loop on a thread.

#include "agent/service/service_run.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "fakes/fake_service_reporter.h"
#include "fakes/fake_sessions.h"
#include "support/eventually.h"

namespace agent {
namespace {

using namespace std::chrono_literals;
using fakes::FakeServiceReporter;
using fakes::FakeSessions;
using platform::ChangeRequest;
using platform::ServiceExit;
using platform::ServiceState;
using platform::ServiceStatus;

const ServiceStatus kRunning{ServiceState::kRunning, 5};
const ServiceStatus kStopPending{ServiceState::kStopPending, 0};

struct ServiceFixture : ::testing::Test {
  FakeSessions sessions;
  FakeServiceReporter reporter;
  base::TimePoint clock = base::TimePoint{} + 1000s;
  std::vector<std::string> calls;  // the installer's steps, in order
  int confirms = 0;
  bool rolledBack = false;
  ServiceDeps deps;

  ServiceFixture() {
    sessions.console = 1;
    sessions.users[1] = 0x51;
    deps.sessions = &sessions;
    deps.now = [this] { return clock; };
    deps.exe = "C:\\mr.exe";
    deps.installDir = "C:\\";
    deps.grantDataDir = [this](platform::TokenHandle t) -> Status {
      calls.push_back(t ? "grant user" : "grant nobody");
      return Error("acesso negado");  // logged, never in the way
    };
    deps.ensureRecovery = [this] { calls.push_back("recovery"); };
    deps.registerUninstall = [this]() -> Status {
      calls.push_back("uninstall key");
      return Error("falhou");
    };
    deps.confirmUpdate = [this](const std::function<bool()>&) {
      ++confirms;
      return rolledBack;
    };
  }
  ChangeRequest control(std::uint32_t code) { return ChangeRequest{code, kRunning}; }
  // Asks as the update cycle would, and takes the loop's answer.
  bool reserve(ServiceRun& run) {
    auto reply = std::make_shared<base::Queue<bool>>(1);
    EXPECT_EQ(run.handle(ReserveEvent{reply}), std::nullopt);
    std::optional<bool> answer = reply->tryReceive();
    EXPECT_TRUE(answer.has_value());
    return answer.value_or(false);
  }
};

using ServiceRunSteps = ServiceFixture;

TEST_F(ServiceRunSteps, BeginsRunningWithStopAndShutdownAcceptedAndAHelper) {
  ServiceRun run(deps, reporter);
  run.begin();
  EXPECT_EQ(reporter.reported(), (std::vector<ServiceStatus>{{ServiceState::kStartPending, 0}, kRunning}));
  // Failures of the registration and of the folder do not stop the start.
  EXPECT_EQ(calls, (std::vector<std::string>{"recovery", "uninstall key", "grant nobody", "grant user"}));
  EXPECT_EQ(sessions.runningCount(), 1);
}

TEST_F(ServiceRunSteps, StopShutdownAndRestartEndTheRunAndTheHelper) {
  struct Case {
    int line;
    ServiceEvent event;
    ServiceExit want;
  };
  const Case cases[] = {
      {__LINE__, ChangeRequest{platform::kControlStop, kRunning}, {false, 0}},
      {__LINE__, ChangeRequest{platform::kControlShutdown, kRunning}, {false, 0}},
      {__LINE__, RestartEvent{}, {true, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    FakeSessions s;
    s.console = 1;
    s.users[1] = 0x51;
    deps.sessions = &s;
    FakeServiceReporter r;
    ServiceRun run(deps, r);
    run.begin();
    EXPECT_EQ(run.handle(c.event), c.want);
    EXPECT_EQ(r.reported().back(), kStopPending);
    ASSERT_EQ(s.processes.size(), 1u);
    EXPECT_TRUE(s.processes[0]->terminated);
    EXPECT_TRUE(s.processes[0]->closed);
  }
}

TEST_F(ServiceRunSteps, InterrogateReportsTheCurrentStatusAndOtherControlsAreIgnored) {
  ServiceRun run(deps, reporter);
  run.begin();
  size_t before = reporter.reported().size();
  EXPECT_EQ(run.handle(control(platform::kControlInterrogate)), std::nullopt);
  EXPECT_EQ(run.handle(control(2)), std::nullopt);  // pause: not accepted, ignored
  std::vector<ServiceStatus> after = reporter.reported();
  ASSERT_EQ(after.size(), before + 1);
  EXPECT_EQ(after.back(), kRunning);
  EXPECT_EQ(sessions.runningCount(), 1);
}

TEST_F(ServiceRunSteps, ReserveWhileTheHelperRunsIsRefusedAndChangesNothing) {
  ServiceRun run(deps, reporter);
  run.begin();
  EXPECT_FALSE(reserve(run));
  EXPECT_FALSE(run.installing());
  EXPECT_EQ(sessions.runningCount(), 1);
  EXPECT_FALSE(sessions.processes[0]->terminated);
  run.handle(TickEvent{});
  EXPECT_EQ(confirms, 1);  // supervision and the update check go on
}

TEST_F(ServiceRunSteps, AGrantedReserveHoldsSupervisionUntilReleased) {
  ServiceRun run(deps, reporter);
  run.begin();
  sessions.endLatest();  // no helper alive now
  EXPECT_TRUE(reserve(run));
  EXPECT_TRUE(run.installing());
  for (int i = 0; i < 3; ++i) EXPECT_EQ(run.handle(TickEvent{}), std::nullopt);
  EXPECT_EQ(sessions.starts.size(), 1u);  // no helper while the executable is replaced
  EXPECT_EQ(confirms, 0);
  EXPECT_EQ(run.handle(ReleasedEvent{}), std::nullopt);
  EXPECT_FALSE(run.installing());
  run.handle(TickEvent{});
  EXPECT_EQ(sessions.starts.size(), 2u);
  EXPECT_EQ(sessions.runningCount(), 1);
  EXPECT_EQ(confirms, 1);
}

TEST_F(ServiceRunSteps, ARolledBackUpdateEndsTheRunWithCodeThree) {
  ServiceRun run(deps, reporter);
  run.begin();
  rolledBack = true;
  EXPECT_EQ(run.handle(TickEvent{}), (ServiceExit{true, 3}));
  EXPECT_TRUE(sessions.processes[0]->terminated);
}

TEST_F(ServiceRunSteps, TheHealthTestCountsFromTheRunsStart) {
  ServiceRun run(deps, reporter);
  run.begin();  // the helper starts with the run
  clock += 60s;
  EXPECT_TRUE(run.healthyNow());
  sessions.endLatest();
  EXPECT_FALSE(run.healthyNow());
}

using ServiceLoop = ServiceFixture;

// The loop on a thread of its own, as the dispatcher runs it.
struct RunningService {
  Service service;
  FakeServiceReporter& reporter;
  std::optional<ServiceExit> exit;
  std::thread thread;
  RunningService(ServiceDeps deps, FakeServiceReporter& r) : service(std::move(deps)), reporter(r) {
    thread = std::thread([this] { exit = service.execute(reporter); });
  }
  // A test that failed half-way still ends the loop.
  ~RunningService() {
    if (!thread.joinable()) return;
    service.changed(ChangeRequest{platform::kControlStop, kRunning});
    thread.join();
  }
  ServiceExit join() {
    thread.join();
    return exit.value();
  }
};

TEST_F(ServiceLoop, AStopRequestEndsItWithCodeZeroAndTheUpdateCycleIsTold) {
  deps.now = [] { return base::Clock::now(); };
  RunningService rs(deps, reporter);
  ASSERT_TRUE(testsupport::eventually([&] { return sessions.runningCount() == 1; }));
  rs.service.changed(control(platform::kControlStop));
  EXPECT_EQ(rs.join(), (ServiceExit{false, 0}));
  EXPECT_EQ(reporter.reported().back(), kStopPending);
  EXPECT_TRUE(sessions.processes[0]->terminated);
  EXPECT_TRUE(rs.service.updateQueues().stopUpd()->closed());
  // An update cycle that asks after the end is not left waiting.
  UpdateQueues& q = rs.service.updateQueues();
  auto late = std::async(std::launch::async, [&q] { return q.reserve(); });
  bool answered = late.wait_for(testsupport::kLimit) == std::future_status::ready;
  if (!answered) q.stop();  // lets the ask go, so the test ends
  ASSERT_TRUE(answered);
  EXPECT_EQ(late.get(), std::nullopt);
}

TEST_F(ServiceLoop, TheUpdateCyclesQueuesReachTheLoop) {
  deps.now = [] { return base::Clock::now(); };
  deps.tick = 5ms;
  RunningService rs(deps, reporter);
  UpdateQueues& q = rs.service.updateQueues();
  ASSERT_TRUE(testsupport::eventually([&] { return sessions.runningCount() == 1; }));
  EXPECT_EQ(q.reserve(), false);
  // A helper that ends is started again on a tick.
  sessions.endLatest();
  ASSERT_TRUE(testsupport::eventually([&] { return sessions.runningCount() == 1; }));
  q.restart();
  EXPECT_EQ(rs.join(), (ServiceExit{true, 3}));
  EXPECT_EQ(sessions.processes.size(), 2u);
  EXPECT_TRUE(sessions.processes[1]->terminated);
  EXPECT_TRUE(q.stopUpd()->closed());
}

}  // namespace
}  // namespace agent
