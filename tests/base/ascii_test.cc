#include "base/ascii.h"

#include <gtest/gtest.h>

namespace base {
namespace {

// Only A-Z and a-z change; the bytes of UTF-8 sequences never match them.
TEST(Ascii, CaseOfAsciiLettersOnly) {
  EXPECT_EQ(lowerAscii("Proxy-Authorization: BASIC É@[`{"), "proxy-authorization: basic É@[`{");
  EXPECT_EQ(upperAscii("nul.tar ção z"), "NUL.TAR çãO Z");
  EXPECT_TRUE(equalFoldAscii("Content-Length", "content-LENGTH"));
  EXPECT_FALSE(equalFoldAscii("ação", "AÇÃO"));
  EXPECT_FALSE(equalFoldAscii("@", "`"));  // 0x40 and 0x60 differ by the case bit alone
  EXPECT_FALSE(equalFoldAscii("ws", "wss"));
}

}  // namespace
}  // namespace base
