// The Windows clipboard through the Win32 calls (under Wine in CI).

#include "platform/clipboard.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <string>

namespace platform {
namespace {

// Puts UTF-16 units on the clipboard the way another program would.
bool putUnits(const std::u16string& units, UINT format = CF_UNICODETEXT) {
  HGLOBAL mem = GlobalAlloc(GMEM_MOVEABLE, (units.size() + 1) * 2);
  if (!mem) return false;
  auto* p = static_cast<char16_t*>(GlobalLock(mem));
  std::copy(units.begin(), units.end(), p);
  p[units.size()] = 0;
  GlobalUnlock(mem);
  if (!OpenClipboard(nullptr)) return GlobalFree(mem), false;
  EmptyClipboard();
  const bool ok = SetClipboardData(format, mem) != nullptr;
  CloseClipboard();
  return ok;
}

TEST(ClipboardWin, WriteReadAndSequence) {
  auto clip = makeClipboard();
  const uint32_t before = clip->sequence();
  ASSERT_TRUE(clip->write("olá 😀").ok());
  const uint32_t after = clip->sequence();
  EXPECT_NE(after, before);
  EXPECT_EQ(clip->read(), "olá 😀");
  EXPECT_EQ(clip->sequence(), after) << "reading changes nothing";
}

TEST(ClipboardWin, ReadsAtMostTheLimitAndNothingButText) {
  auto clip = makeClipboard();
  ASSERT_TRUE(putUnits(std::u16string(1000000, u'm')));
  const std::optional<std::string> long_ = clip->read();
  ASSERT_TRUE(long_.has_value());
  EXPECT_EQ(long_->size(), kClipboardLimit);

  const uint32_t seq = clip->sequence();
  // Something that is not text (a private format standing for an image).
  ASSERT_TRUE(putUnits(u"\x89PNG", CF_PRIVATEFIRST));
  EXPECT_NE(clip->sequence(), seq);
  EXPECT_FALSE(clip->read().has_value());
}

}  // namespace
}  // namespace platform
