#include "base/hex.h"

#include <gtest/gtest.h>

namespace base {
namespace {

// hexDecode and the parsers of IPv6 groups, JSON escapes and percent escapes
// read digits through this one function: both cases, and the neighbours of
// each digit range refused (a byte past 0x7F included, whose low bits are
// those of "A").
TEST(Hex, DigitValueAtTheEdgesOfEachRange) {
  const std::pair<char, int> cases[] = {
      {'0', 0},   {'9', 9},   {'a', 10},  {'f', 15},  {'A', 10},  {'F', 15},   {'/', -1},
      {':', -1},  {'`', -1},  {'g', -1},  {'@', -1},  {'G', -1},  {'\0', -1},  {'\xC1', -1},
  };
  for (const auto& [c, value] : cases) EXPECT_EQ(hexDigitValue(c), value) << static_cast<int>(c);
}

}  // namespace
}  // namespace base
