/*
 * Checks that a termination watch turns SIGTERM and SIGINT into one callback and restores the
 * signal handling when it is destroyed.
 */
#include "platform/startup.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <atomic>

#include "base/sync.h"

namespace {

TEST(TerminationWatch, SignalsRunTheCallbackOnce) {
  auto ended = base::makeSignal();
  std::atomic<int> calls{0};
  {
    auto watch = platform::watchTermination([&] {
      ++calls;
      ended->close();
    });
    // Both raises must stay inside the watch's scope: by default either signal would end the test
    // process.
    ASSERT_EQ(::raise(SIGTERM), 0);
    ASSERT_EQ(::raise(SIGINT), 0);
    EXPECT_TRUE(ended->waitFor(std::chrono::seconds(10)));
  }
  EXPECT_EQ(calls.load(), 1);
  // The previous dispositions are back once the watch is gone.
  struct sigaction now {};
  ASSERT_EQ(::sigaction(SIGTERM, nullptr, &now), 0);
  EXPECT_EQ(now.sa_handler, SIG_DFL);
}

}  // namespace
