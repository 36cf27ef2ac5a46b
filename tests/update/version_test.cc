/*
 * Tests the ordering of dotted version texts and the decision to install built on it. Newer(a, b)
 * asks whether a is strictly greater, so equal versions give false in both directions.
 * ShouldInstall adds a third version text that is refused when it matches the offered one exactly.
 */
#include "update/version.h"

#include <gtest/gtest.h>

namespace update {
namespace {

TEST(Version, Newer) {
  struct Case {
    int line;
    const char* a;
    const char* b;
    bool newer;
  };
  // Parts compare as numbers, so 10 beats 9, and missing parts count as 0. A part that is no
  // integer also counts as 0: "1..2" reads as 1.0.2 and beats 1.0.1, while "1.2a" only equals 1.0.
  // Values out of range are clamped, so 99999999999999999999 ties with 9223372036854775807 but
  // beats 9223372036854775806.
  const Case cases[] = {
      {__LINE__, "1.0.10", "1.0.9", true},
      {__LINE__, "1.0.9", "1.0.10", false},
      {__LINE__, "0.10", "0.9", true},
      {__LINE__, "1.0", "1.0.0", false},
      {__LINE__, "1.0.0", "1.0", false},
      {__LINE__, "2", "1.9.9", true},
      {__LINE__, "1.a", "1.0", false},
      {__LINE__, "1.0", "1.a", false},
      {__LINE__, "1.2.x", "1.2.0", false},
      {__LINE__, "1.2.1", "1.2.x", true},
      {__LINE__, "0.8.12", "0.8.12", false},
      {__LINE__, "0.9.0", "0.8.12", true},
      {__LINE__, "1.0.1", "1.0", true},
      {__LINE__, "1.0", "1.0.1", false},
      // Signs, and parts that are no decimal integer at all.
      {__LINE__, "+2", "1", true},
      {__LINE__, "1.-1", "1.0", false},
      {__LINE__, "1.0", "1.-1", true},
      {__LINE__, "1.+", "1.0", false},
      {__LINE__, "1. 2", "1.0", false},
      {__LINE__, "1.2a", "1.0", false},
      {__LINE__, "1..2", "1.0.1", true},
      {__LINE__, "", "0", false},
      {__LINE__, "1", "", true},
      // Beyond the 64-bit range: the nearest limit.
      {__LINE__, "99999999999999999999", "9223372036854775807", false},
      {__LINE__, "99999999999999999999", "9223372036854775806", true},
      {__LINE__, "-99999999999999999999", "-9223372036854775808", false},
      {__LINE__, "-9223372036854775807", "-99999999999999999999", true},
      {__LINE__, "99999999999999999999x", "1", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(Newer(c.a, c.b), c.newer) << c.a << " vs " << c.b;
  }
}

TEST(Version, ShouldInstall) {
  EXPECT_TRUE(ShouldInstall("0.9.0", "0.8.12", ""));
  EXPECT_TRUE(ShouldInstall("0.9.1", "0.8.12", "0.9.0"));
  EXPECT_FALSE(ShouldInstall("0.9.0", "0.8.12", "0.9.0"));
  EXPECT_FALSE(ShouldInstall("0.8.12", "0.8.12", ""));
  // Numerically 2 is below 12, although a plain text comparison would put "0.8.2" after "0.8.12".
  EXPECT_FALSE(ShouldInstall("0.8.2", "0.8.12", ""));
  // Only the exact text is refused: the same number written otherwise is not.
  EXPECT_TRUE(ShouldInstall("0.9", "0.8.12", "0.9.0"));
}

}  // namespace
}  // namespace update
