#include <malloc.h>

#include <cstdlib>
#include <cstring>
#include <thread>

#include <gtest/gtest.h>

#include "agent/run/run.h"

namespace {

[[maybe_unused]] size_t mappedBytes() { return mallinfo2().hblkhd; }

// Freeing a mapped block of 8 MiB used to raise glibc's threshold, so the
// 4 MiB blocks after it came from the thread's arena and stayed resident
// once freed: over hundreds of sessions the agent grew by tens of percent.
TEST(Allocator, LargeBlocksAreMappedEvenAfterALargerOneWasFreed) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizer's allocator replaces glibc's";
#else
  agent::tuneAllocator();
  std::thread([] {
    void* big = std::malloc(8u << 20);
    ASSERT_NE(big, nullptr);
    std::memset(big, 1, 8u << 20);
    std::free(big);
    for (int i = 0; i < 3; ++i) {
      SCOPED_TRACE(i);
      constexpr size_t kBlock = 4u << 20;
      const size_t before = mappedBytes();
      void* p = std::malloc(kBlock);
      ASSERT_NE(p, nullptr);
      std::memset(p, 2, kBlock);
      EXPECT_GE(mappedBytes(), before + kBlock);
      std::free(p);
      EXPECT_EQ(mappedBytes(), before);  // handed back, not kept
    }
  }).join();
#endif
}

}  // namespace
