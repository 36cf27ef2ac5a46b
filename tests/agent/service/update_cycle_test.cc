// The update cycle's side of a service run, through the service's own loop
// on a thread: the reserve exchange answers by the helper, the restart ends
// the run with (true, 3), and every wait and exchange ends with the run.

#include "agent/service/update_cycle.h"

#include <gtest/gtest.h>

#include <future>

#include "fakes/fake_service_reporter.h"
#include "fakes/fake_sessions.h"
#include "support/eventually.h"

namespace agent {
namespace {

using namespace std::chrono_literals;

TEST(ServiceUpdateHost, ReservesOnlyWithoutAHelperAndEndsWithTheRun) {
  fakes::FakeSessions sessions;
  sessions.console = 1;
  sessions.users[1] = 0x51;
  ServiceDeps deps;
  deps.sessions = &sessions;
  deps.exe = "C:\\mr.exe";
  deps.installDir = "C:\\";
  deps.grantDataDir = [](platform::TokenHandle) { return Status(); };
  deps.ensureRecovery = [] {};
  deps.registerUninstall = [] { return Status(); };
  deps.tick = 1h;  // no tick: the helper is started once, at the start
  Service service(deps);
  fakes::FakeServiceReporter reporter;
  std::future<platform::ServiceExit> exit =
      std::async(std::launch::async, [&] { return service.execute(reporter); });
  std::unique_ptr<UpdateHost> host = serviceUpdateHost(service.updateQueues(), sessions);

  ASSERT_TRUE(testsupport::eventually([&] { return sessions.runningCount() == 1; }));
  EXPECT_TRUE(host->userLoggedOn());
  EXPECT_FALSE(host->reserve());  // the helper runs
  sessions.endLatest();
  EXPECT_TRUE(host->reserve());
  EXPECT_TRUE(host->released());
  EXPECT_TRUE(host->wait(1ms));

  host->restart();
  ASSERT_EQ(exit.wait_for(testsupport::kLimit), std::future_status::ready);
  EXPECT_EQ(exit.get(), (platform::ServiceExit{true, 3}));
  EXPECT_FALSE(host->wait(1h));
  EXPECT_FALSE(host->reserve());
  EXPECT_FALSE(host->released());

  sessions.console = platform::kNoConsoleSession;
  EXPECT_FALSE(host->userLoggedOn());
}

}  // namespace
}  // namespace agent
