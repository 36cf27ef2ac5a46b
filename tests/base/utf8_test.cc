#include "base/utf8.h"

#include <gtest/gtest.h>

namespace base {
namespace {

const std::string kFffd = "\xEF\xBF\xBD";

// Every invalid byte becomes one U+FFFD: overlong forms, encoded
// surrogates, values past U+10FFFF, stray continuations, truncations.
TEST(Utf8, SanitizeReplacesEachInvalidByte) {
  struct Case {
    int line;
    std::string in, out;
    size_t codePoints;
  };
  const std::string f = kFffd;
  const Case cases[] = {
      {__LINE__, "", "", 0},
      {__LINE__, "ação", "ação", 4},
      {__LINE__, "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80", 1},    // U+1F600
      {__LINE__, "a\x80" "b", "a" + f + "b", 3},                 // stray continuation
      {__LINE__, "\xC0\xAF", f + f, 2},                         // overlong "/"
      {__LINE__, "\xE0\x80\xAF", f + f + f, 3},                 // overlong 3 bytes
      {__LINE__, "\xF0\x80\x80\xAF", f + f + f + f, 4},         // overlong 4 bytes
      {__LINE__, "\xED\xA0\x80", f + f + f, 3},                 // encoded U+D800
      {__LINE__, "\xF4\x90\x80\x80", f + f + f + f, 4},         // U+110000
      {__LINE__, "\xE2\x82" "A", f + f + "A", 3},               // truncated, then ASCII
      {__LINE__, "x\xE2\x82", "x" + f + f, 3},                  // truncated at the end
      {__LINE__, "\xFF\xFE", f + f, 2},
      {__LINE__, f, f, 1},                                      // a real U+FFFD stays
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(sanitizeUtf8(c.in), c.out);
    EXPECT_EQ(countCodePoints(c.in), c.codePoints);
    EXPECT_EQ(isValidUtf8(c.in), c.in == c.out);
  }
}

TEST(Utf8, DecodeRuneAdvancesOneByteOnInvalid) {
  const std::string s = "\xE2\x82\xAC\xE2\x82";  // "€" then a truncated "€"
  size_t pos = 0;
  EXPECT_EQ(decodeRune(s, pos), U'€');
  EXPECT_EQ(pos, 3u);
  EXPECT_EQ(decodeRune(s, pos), kReplacementChar);
  EXPECT_EQ(pos, 4u);
  EXPECT_EQ(decodeRune(s, pos), kReplacementChar);
  EXPECT_EQ(pos, 5u);
}

TEST(Utf8, Utf16RoundTripAndReplacement) {
  EXPECT_EQ(utf8ToUtf16("aé€\xF0\x9F\x98\x80"), std::u16string(u"aé€\U0001F600"));
  EXPECT_EQ(utf16ToUtf8(u"aé€\U0001F600"), "aé€\xF0\x9F\x98\x80");
  EXPECT_EQ(utf8ToUtf16("a\xFF" "b"), std::u16string(u"a\uFFFDb"));
  EXPECT_EQ(countUtf16Units("a\xF0\x9F\x98\x80\xFF"), 4u);

  // Unpaired surrogates: lone high, lone low, high at the end, reversed pair.
  const char16_t lone[] = {u'a', 0xD800, u'b', 0xDC00, 0xDC00, 0xD800, 0xD83D};
  EXPECT_EQ(utf16ToUtf8(std::u16string_view(lone, 7)),
            "a" + kFffd + "b" + kFffd + kFffd + kFffd + kFffd);
}

TEST(Utf8, WidenNarrowRoundTrip) {
  const std::string s = "C:\\Usuários\\joão\\\xF0\x9F\x98\x80";
  const std::wstring w = widen(s);
  EXPECT_EQ(w.size(), sizeof(wchar_t) == 2 ? 19u : 18u);
  EXPECT_EQ(narrow(w), s);
  EXPECT_EQ(narrow(widen("a\xC0")), "a" + kFffd);
}

TEST(Utf8, TrimSpaceUsesUnicodeWhiteSpace) {
  struct Case {
    int line;
    std::string in, out;
  };
  const Case cases[] = {
      {__LINE__, " \t\r\n\v\f olá \n", "olá"},
      {__LINE__, "\xC2\xA0\xC2\x85x\xE3\x80\x80", "x"},            // U+00A0 U+0085 … U+3000
      {__LINE__, "\xE2\x80\x80\xE2\x80\x8A" "a b\xE2\x80\xA8\xE2\x80\xA9", "a b"},
      {__LINE__, "\xE1\x9A\x80\xE2\x80\xAF\xE2\x81\x9F" "x", "x"},  // U+1680 U+202F U+205F
      {__LINE__, "\xE2\x80\x8B" "x", "\xE2\x80\x8B" "x"},           // U+200B is not space
      {__LINE__, " \xFF ", "\xFF"},                                 // invalid byte kept
      {__LINE__, " \t ", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(trimSpace(c.in), c.out);
  }
  EXPECT_FALSE(isUnicodeSpace(0x200B));
  EXPECT_FALSE(isUnicodeSpace(0x180E));
}

}  // namespace
}  // namespace base
