// Secrets of the key agreement never reach the heap unwiped. The program's
// allocation functions are replaced here (for the whole test program, a
// plain malloc underneath) so that a test can watch every block given
// back while it runs: a block that still holds the watched bytes is a copy
// that was never wiped. Not in the sanitizer builds: their own allocator
// is what finds mismatched and stray deletes in the rest of the suite.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "secure/party.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define LUMESDALE_WATCHED_HEAP 0
#else
#define LUMESDALE_WATCHED_HEAP 1
#endif

namespace {

struct alignas(std::max_align_t) Header {
  size_t size;
};

std::atomic<bool> watching{false};
std::array<char, 32> watched{};
std::atomic<int> unwipedCopies{0};

[[maybe_unused]] void* allocate(size_t n) {
  auto* h = static_cast<Header*>(std::malloc(sizeof(Header) + (n ? n : 1)));
  if (!h) throw std::bad_alloc();
  h->size = n;
  return h + 1;
}

[[maybe_unused]] void release(void* p) noexcept {
  if (!p) return;
  Header* h = static_cast<Header*>(p) - 1;
  if (watching.load() && h->size >= watched.size()) {
    const char* bytes = static_cast<const char*>(p);
    for (size_t i = 0; i + watched.size() <= h->size; ++i) {
      if (std::memcmp(bytes + i, watched.data(), watched.size()) == 0) {
        unwipedCopies.fetch_add(1);
        break;
      }
    }
  }
  std::free(h);
}

// Counts the freed blocks that held `secret` while `f` runs.
template <class F>
int unwipedDuring(const std::string& secret, F f) {
  if (!LUMESDALE_WATCHED_HEAP) {
    f();
    return 0;
  }
  EXPECT_EQ(secret.size(), watched.size());
  std::memcpy(watched.data(), secret.data(), watched.size());
  unwipedCopies = 0;
  watching = true;
  f();
  watching = false;
  return unwipedCopies.load();
}

constexpr const char* kId = "123456789012";
constexpr const char* kCode = "87654321";

TEST(SecretWipe, TheGeneratorOfAPartyIsWiped) {
  if (!LUMESDALE_WATCHED_HEAP) GTEST_SKIP() << "the sanitizer's allocator is in place";
  const std::string sid = secure::NewSid();
  const int copies = unwipedDuring(secure::generator(kId, kCode, sid), [&] {
    secure::Party p = secure::NewParty(kId, kCode, sid);
    EXPECT_EQ(p.Y().size(), 32u);
  });
  EXPECT_EQ(copies, 0);
}

TEST(SecretWipe, TheExpectedTagIsWiped) {
  if (!LUMESDALE_WATCHED_HEAP) GTEST_SKIP() << "the sanitizer's allocator is in place";
  const std::string sid = secure::NewSid();
  secure::Party agent = secure::NewParty(kId, kCode, sid);
  secure::Party viewer = secure::NewParty(kId, kCode, sid);
  auto a = agent.Finish(viewer.Y(), agent.Y(), viewer.Y());
  auto v = viewer.Finish(agent.Y(), agent.Y(), viewer.Y());
  ASSERT_TRUE(a.ok() && v.ok());
  // The tags as the other side receives them, kept off the heap.
  std::array<char, 32> viewerTag{}, agentTag{};
  std::memcpy(viewerTag.data(), v->ConfirmViewer().data(), 32);
  std::memcpy(agentTag.data(), a->ConfirmAgent().data(), 32);
  const std::string_view good(viewerTag.data(), 32);
  const std::string wrong(32, 'x');

  const int byAgent = unwipedDuring(std::string(good), [&] {
    EXPECT_TRUE(a->CheckViewer(good));
    EXPECT_FALSE(a->CheckViewer(wrong));
  });
  EXPECT_EQ(byAgent, 0);
  const int byViewer = unwipedDuring(std::string(agentTag.data(), 32), [&] {
    EXPECT_TRUE(v->CheckAgent(std::string_view(agentTag.data(), 32)));
    EXPECT_FALSE(v->CheckAgent(wrong));
  });
  EXPECT_EQ(byViewer, 0);
}

}  // namespace

#if LUMESDALE_WATCHED_HEAP
void* operator new(size_t n) { return allocate(n); }
void* operator new[](size_t n) { return allocate(n); }
void* operator new(size_t n, const std::nothrow_t&) noexcept {
  try {
    return allocate(n);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](size_t n, const std::nothrow_t&) noexcept {
  try {
    return allocate(n);
  } catch (...) {
    return nullptr;
  }
}
void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete(void* p, size_t) noexcept { release(p); }
void operator delete[](void* p, size_t) noexcept { release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { release(p); }
#endif
