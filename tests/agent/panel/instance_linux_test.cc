#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "agent/panel/instance.h"
#include "support/temp_folder.h"
#include "base/sync.h"
#include "platform/instance.h"
#include "support/scoped_env.h"

namespace agent {
namespace {

using std::chrono::seconds;

std::string uniqueId() {
  static std::atomic<int> counter{0};
  return "xtest-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
}

// A child process stands for a second start of the program: it does one
// step and reports through its exit status.
class InstanceProcesses : public ::testing::Test {
 protected:
  testsupport::TempFolder runtime;
  testsupport::ScopedEnv env{"XDG_RUNTIME_DIR", runtime.path()};
  const std::string id = uniqueId();

  // Runs claimInstance(id, wait) in a child; its status is 1 when it
  // claimed, 0 when it did not.
  pid_t startClaim(base::Duration wait, int readyFd = -1, int goFd = -1) {
    pid_t pid = ::fork();
    if (pid == 0) {
      bool claimed = claimInstance(id, wait);
      if (readyFd >= 0) {
        char b = claimed ? '1' : '0';
        (void)!::write(readyFd, &b, 1);
      }
      if (goFd >= 0) {
        char b;
        (void)!::read(goFd, &b, 1);
      }
      ::_exit(claimed ? 1 : 0);
    }
    return pid;
  }

  static int exitStatus(pid_t pid) {
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
  }
};

TEST_F(InstanceProcesses, SecondProcessEndsAndBringsUpTheFirstPanel) {
  ASSERT_TRUE(claimInstance(id, seconds(0)));
  base::SignalPtr shown = base::makeSignal();
  base::SignalPtr stop = base::makeSignal();
  auto watch = watchShowPanel(id, [&] { shown->close(); }, stop);
  ASSERT_NE(watch, nullptr);

  EXPECT_EQ(exitStatus(startClaim(seconds(0))), 0);
  EXPECT_TRUE(shown->waitFor(seconds(10)));
}

TEST_F(InstanceProcesses, LockDiesWithItsProcessAndAWaitingStartTakesOver) {
  int ready[2], go[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(go), 0);
  pid_t holder = startClaim(seconds(0), ready[1], go[0]);
  char b = 0;
  ASSERT_EQ(::read(ready[0], &b, 1), 1);
  ASSERT_EQ(b, '1');

  EXPECT_FALSE(claimInstance(id, seconds(0)));
  // The holder ends a moment after; a session-helper style wait outlasts it.
  std::thread release([&] {
    base::sleepFor(std::chrono::milliseconds(300), nullptr);
    (void)!::write(go[1], "x", 1);
  });
  EXPECT_TRUE(claimInstance(id, seconds(10)));
  release.join();
  EXPECT_EQ(exitStatus(holder), 1);
  for (int fd : {ready[0], ready[1], go[0], go[1]}) ::close(fd);
}

TEST_F(InstanceProcesses, EventLeftByADeadOwnerIsTakenOver) {
  base::SignalPtr stop = base::makeSignal();
  pid_t pid = ::fork();
  if (pid == 0) {
    auto watch = platform::createNamedEvent(panelEventName(id));
    ::_exit(watch.ok() ? 1 : 0);  // ends without destroying it
  }
  ASSERT_EQ(exitStatus(pid), 1);
  EXPECT_TRUE(std::filesystem::exists(runtime.path("MorvathRemote-painel-" + id)));
  EXPECT_FALSE(platform::signalNamedEvent(panelEventName(id)));
  base::SignalPtr shown = base::makeSignal();
  auto watch = watchShowPanel(id, [&] { shown->close(); }, stop);
  ASSERT_NE(watch, nullptr);
  EXPECT_TRUE(platform::signalNamedEvent(panelEventName(id)));
  EXPECT_TRUE(shown->waitFor(seconds(10)));
}

TEST(InstanceLinux, NamesAreFilesInAPrivateRuntimeFolder) {
  testsupport::ScopedEnv env{"XDG_RUNTIME_DIR", std::nullopt};
  std::string id = uniqueId();
  ASSERT_TRUE(claimInstance(id, seconds(0)));
  std::string dir = "/tmp/lumesdale-" + std::to_string(::getuid());
  struct stat st {};
  ASSERT_EQ(::lstat(dir.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  std::string lock = dir + "/MorvathRemote-agente-" + id;
  EXPECT_TRUE(std::filesystem::exists(lock));
  ::unlink(lock.c_str());

  // The ID becomes a path: nothing may climb out of the folder.
  EXPECT_FALSE(platform::claimProcessLock("Local\\a/../b").ok());
  EXPECT_FALSE(platform::createNamedEvent("Local\\..").ok());
  EXPECT_FALSE(platform::claimProcessLock("Global\\x").ok());
}

}  // namespace
}  // namespace agent
