/*
 * Pins down the text encodings in both directions: what the encoders write, which variations the
 * decoders tolerate and which they refuse. Refused input comes back as an error result with a
 * fixed message, so each test checks `ok()` before it reads the value.
 */
#include "base/base64.h"

#include <gtest/gtest.h>

#include "base/hex.h"

namespace base {
namespace {

TEST(Base64, EncodesRfc4648Vectors) {
  // Lengths from zero to six bytes cover every padding twice. The last row reaches the two symbols
  // outside letters and digits: FB FF BF splits into the six-bit values 62, 63, 62, 63, hence
  // "+/+/".
  const std::pair<std::string, std::string> vectors[] = {
      {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
      {std::string("\xFB\xFF\xBF", 3), "+/+/"},
  };
  for (const auto& [raw, text] : vectors) {
    EXPECT_EQ(base64Encode(raw), text);
    Result<std::string> back = base64Decode(text);
    ASSERT_TRUE(back.ok()) << text;
    EXPECT_EQ(*back, raw);
  }
}

TEST(Base64, DecodeAcceptsOnlyPaddedStandardText) {
  struct Case {
    int line;
    std::string in;
    bool ok;
    std::string out;
  };
  // In "Zh==", Z is 011001 and h is 100001. The first eight bits, 01100110, are "f"; the four left
  // over are not zero, but are dropped without an error.
  const Case cases[] = {
      {__LINE__, "Zm9v\r\nYmFy", true, "foobar"},     // line breaks are skipped
      {__LINE__, "Zg=\n=", true, "f"},                // even inside the padding
      {__LINE__, "Zh==", true, "f"},                  // unused bits are not checked
      {__LINE__, "Zg", false, ""},                    // unpadded
      {__LINE__, "Zm8", false, ""},
      {__LINE__, "Zg=", false, ""},                   // half padding
      {__LINE__, "-_-_", false, ""},                  // URL alphabet
      {__LINE__, "Zm9v Zg==", false, ""},             // other white space
      {__LINE__, "Zg==Zg==", false, ""},              // data after the padding
      {__LINE__, "Z===", false, ""},
      {__LINE__, "Zm=v", false, ""},
      {__LINE__, "====", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    Result<std::string> r = base64Decode(c.in);
    ASSERT_EQ(r.ok(), c.ok);
    if (c.ok) {
      EXPECT_EQ(*r, c.out);
    } else {
      EXPECT_EQ(r.error().message(), "base64 inválido");
    }
  }
}

TEST(Hex, RoundTripAndRefusals) {
  // The explicit length is needed because the data starts with a zero byte, where a plain literal
  // would end.
  const std::string raw("\x00\x01\xAB\xFF", 4);
  EXPECT_EQ(hexEncode(raw), "0001abff");
  ASSERT_TRUE(hexDecode("0001ABff").ok());
  EXPECT_EQ(*hexDecode("0001ABff"), raw);
  // An odd number of digits, a character that is no hex digit, and a leading space.
  for (const char* bad : {"abc", "0g", " 00"}) {
    Result<std::string> r = hexDecode(bad);
    ASSERT_FALSE(r.ok()) << bad;
    EXPECT_EQ(r.error().message(), "hex inválido");
  }
}

}  // namespace
}  // namespace base
