// Text from peers in UTF-8 and UTF-16: each invalid byte or unpaired
// surrogate becomes one U+FFFD, so the counts agree with the sanitised
// text and the conversions round-trip on it.

#include <string>

#include "base/utf8.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view s = fuzz::bytes(data, size);
  const std::string clean = base::sanitizeUtf8(s);
  FUZZ_CHECK(base::isValidUtf8(clean));
  FUZZ_CHECK(base::sanitizeUtf8(clean) == clean);
  FUZZ_CHECK(base::isValidUtf8(s) == (clean == s));

  size_t runes = 0;
  for (size_t pos = 0; pos < s.size(); ++runes) {
    const size_t before = pos;
    const char32_t c = base::decodeRune(s, pos);
    FUZZ_CHECK(pos > before && pos - before <= 4);
    FUZZ_CHECK(c <= 0x10FFFF && !(c >= 0xD800 && c <= 0xDFFF));
  }
  FUZZ_CHECK(base::countCodePoints(s) == runes);
  FUZZ_CHECK(base::countCodePoints(clean) == runes);

  const std::u16string wide = base::utf8ToUtf16(s);
  FUZZ_CHECK(wide.size() == base::countUtf16Units(s));
  FUZZ_CHECK(base::utf16ToUtf8(wide) == clean);
  FUZZ_CHECK(base::narrow(base::widen(s)) == clean);
  (void)base::trimSpace(s);

  // The same bytes read as UTF-16 units, as a Windows call hands them back.
  std::u16string units(size / 2, u'\0');
  for (size_t i = 0; i < units.size(); ++i) units[i] = static_cast<char16_t>(data[2 * i] | (data[2 * i + 1] << 8));
  const std::string narrow = base::utf16ToUtf8(units);
  FUZZ_CHECK(base::isValidUtf8(narrow));
  FUZZ_CHECK(base::utf16ToUtf8(base::utf8ToUtf16(narrow)) == narrow);
  return 0;
}
