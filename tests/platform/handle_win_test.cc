#include "platform/win/handle_win.h"

#include <gtest/gtest.h>

#include <utility>

namespace platform {
namespace {

HANDLE newEvent() { return CreateEventW(nullptr, TRUE, FALSE, nullptr); }

bool isOpen(HANDLE h) {
  DWORD flags = 0;
  return GetHandleInformation(h, &flags) != FALSE;
}

TEST(Handle, ClosesWhatItOwnsOnceAndOnlyThat) {
  HANDLE raw = newEvent();
  ASSERT_TRUE(isOpen(raw));
  {
    Handle owner(raw);
    EXPECT_TRUE(owner);
    EXPECT_EQ(owner.get(), raw);
  }
  EXPECT_FALSE(isOpen(raw));

  // A move hands the handle over: the source closes nothing, the target
  // closes what it held before and then the new one.
  HANDLE first = newEvent();
  HANDLE second = newEvent();
  {
    Handle a(first);
    Handle b(second);
    b = std::move(a);
    EXPECT_FALSE(a);
    EXPECT_FALSE(isOpen(second));
    EXPECT_TRUE(isOpen(first));
    Handle c(std::move(b));
    EXPECT_EQ(c.get(), first);
  }
  EXPECT_FALSE(isOpen(first));

  // Given up, it stays open for its new owner.
  HANDLE kept = newEvent();
  { EXPECT_EQ(Handle(kept).release(), kept); }
  EXPECT_TRUE(isOpen(kept));
  CloseHandle(kept);
}

TEST(Handle, CloseReportsOnceAndEmptyMeansNone) {
  HANDLE raw = newEvent();
  Handle owner(raw);
  EXPECT_TRUE(owner.close());
  EXPECT_FALSE(isOpen(raw));
  EXPECT_FALSE(owner);
  EXPECT_TRUE(owner.close());  // nothing left to close

  // What a failed CreateFileW and a failed CreateEventW return both read
  // as no handle.
  EXPECT_FALSE(Handle(INVALID_HANDLE_VALUE));
  EXPECT_FALSE(Handle(nullptr));
  EXPECT_FALSE(Handle());
}

}  // namespace
}  // namespace platform
