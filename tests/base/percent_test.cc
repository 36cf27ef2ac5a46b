#include "base/percent.h"

#include <gtest/gtest.h>

#include <optional>

namespace base {
namespace {

TEST(Percent, DecodesEscapesOfEitherCaseAndRefusesBrokenOnes) {
  struct Case {
    int line;
    std::string in;
    std::optional<std::string> out;
  };
  const Case cases[] = {
      {__LINE__, "", ""},
      {__LINE__, "p%40ss", "p@ss"},
      {__LINE__, "us%3Aer%3a", "us:er:"},
      {__LINE__, "a+b%20c", "a+b c"},
      {__LINE__, "%C3%A7%00", std::string("ç\0", 3)},
      {__LINE__, "%", std::nullopt},
      {__LINE__, "ab%4", std::nullopt},
      {__LINE__, "%zz", std::nullopt},
      {__LINE__, "%%41", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(percentDecode(c.in), c.out);
  }
}

}  // namespace
}  // namespace base
