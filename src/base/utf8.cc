/*
 * Converts text between UTF-8, UTF-16 and wide strings, and checks, counts and trims it. The
 * functions that read UTF-8 loop over decodeRune, which returns one code point and moves pos on by
 * at least one byte, so the loops end on malformed input too. Bad input turns into
 * kReplacementChar rather than an error, and appendUtf8 applies the same substitution when
 * writing. Wide strings are handled as UTF-16 where wchar_t has two bytes and as whole code points
 * elsewhere.
 */
#include "base/utf8.h"

namespace base {
namespace {

constexpr char32_t kMaxRune = 0x10FFFF;

bool isSurrogate(char32_t c) { return c >= 0xD800 && c <= 0xDFFF; }

bool inRange(unsigned char b, unsigned char lo, unsigned char hi) { return b >= lo && b <= hi; }

void appendUtf16(std::u16string& out, char32_t c) {
  if (c > 0xFFFF) {
    // U+1F600 leaves 0xF600, whose upper ten bits give 0xD83D and lower ten 0xDE00.
    c -= 0x10000;
    out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
    out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
  } else {
    out.push_back(static_cast<char16_t>(c));
  }
}

// Decodes one code point from UTF-16, pairing surrogates where they pair.
char32_t decodeUtf16(const char16_t* s, size_t n, size_t& pos) {
  char32_t c = s[pos++];
  // A high surrogate takes the next unit only if that is a low one; otherwise the next unit is
  // left to be decoded by itself.
  if (c >= 0xD800 && c <= 0xDBFF && pos < n && s[pos] >= 0xDC00 && s[pos] <= 0xDFFF) {
    char32_t lo = s[pos++];
    return 0x10000 + ((c - 0xD800) << 10) + (lo - 0xDC00);
  }
  return isSurrogate(c) ? kReplacementChar : c;
}

// Serves both char16_t and a two-byte wchar_t; the assertion rejects wider units, which the cast
// would misread.
template <typename Char>
std::string utf16Units(const Char* s, size_t n) {
  std::string out;
  out.reserve(n);
  static_assert(sizeof(Char) == 2);
  const char16_t* p = reinterpret_cast<const char16_t*>(s);
  for (size_t pos = 0; pos < n;) appendUtf8(out, decodeUtf16(p, n, pos));
  return out;
}

}  // namespace

// pos must be below s.size() on entry. A malformed sequence uses up just one byte, so decoding
// resumes at the next: E2 82 41 gives two replacement characters and then 'A'.
char32_t decodeRune(std::string_view s, size_t& pos) {
  const auto at = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  unsigned char b0 = at(pos);
  if (b0 < 0x80) {
    ++pos;
    return b0;
  }
  // Second-byte ranges per lead byte keep out overlong forms, surrogates
  // and values above U+10FFFF (RFC 3629 table).
  size_t need;
  unsigned char lo = 0x80, hi = 0xBF;
  char32_t c;
  // C0 and C1 could only start overlong forms, so they fall to the last branch together with stray
  // continuation bytes and F5 to FF.
  if (inRange(b0, 0xC2, 0xDF)) {
    need = 1;
    c = b0 & 0x1F;
  } else if (inRange(b0, 0xE0, 0xEF)) {
    need = 2;
    c = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (inRange(b0, 0xF0, 0xF4)) {
    need = 3;
    c = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    ++pos;
    return kReplacementChar;
  }
  // Since pos is below the size, this subtraction cannot wrap.
  if (s.size() - pos - 1 < need) {  // truncated sequence
    ++pos;
    return kReplacementChar;
  }
  for (size_t i = 1; i <= need; ++i) {
    unsigned char b = at(pos + i);
    if (i == 1 ? !inRange(b, lo, hi) : !inRange(b, 0x80, 0xBF)) {
      ++pos;
      return kReplacementChar;
    }
    // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
    c = (c << 6) | (b & 0x3F);
  }
  pos += need + 1;
  return c;
}

void appendUtf8(std::string& out, char32_t c) {
  if (isSurrogate(c) || c > kMaxRune) c = kReplacementChar;
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

bool isValidUtf8(std::string_view s) {
  for (size_t pos = 0; pos < s.size();) {
    size_t before = pos;
    // A replacement character really present in the text spans several bytes, so one that came
    // from a single byte of 0x80 or more marks malformed input.
    if (decodeRune(s, pos) == kReplacementChar && pos - before == 1 &&
        static_cast<unsigned char>(s[before]) >= 0x80)
      return false;
  }
  return true;
}

std::string sanitizeUtf8(std::string_view s) {
  if (isValidUtf8(s)) return std::string(s);
  std::string out;
  // Each malformed byte grows into a longer sequence; the 16 is headroom for a few, and the string
  // grows if there are more.
  out.reserve(s.size() + 16);
  for (size_t pos = 0; pos < s.size();) appendUtf8(out, decodeRune(s, pos));
  return out;
}

size_t countCodePoints(std::string_view s) {
  size_t n = 0;
  // Called only to move pos; each malformed byte counts as one, matching what sanitizeUtf8 would
  // write.
  for (size_t pos = 0; pos < s.size(); ++n) decodeRune(s, pos);
  return n;
}

size_t countUtf16Units(std::string_view s) {
  size_t n = 0;
  // Equals the length of utf8ToUtf16's result, where code points above U+FFFF take a surrogate
  // pair.
  for (size_t pos = 0; pos < s.size();) n += decodeRune(s, pos) > 0xFFFF ? 2 : 1;
  return n;
}

std::u16string utf8ToUtf16(std::string_view s) {
  std::u16string out;
  // Enough for any input: one to three bytes give at most one unit each sequence, and four bytes
  // give two.
  out.reserve(s.size());
  for (size_t pos = 0; pos < s.size();) appendUtf16(out, decodeRune(s, pos));
  return out;
}

std::string utf16ToUtf8(std::u16string_view s) { return utf16Units(s.data(), s.size()); }

std::wstring widen(std::string_view s) {
  std::wstring out;
  out.reserve(s.size());
  for (size_t pos = 0; pos < s.size();) {
    char32_t c = decodeRune(s, pos);
    if constexpr (sizeof(wchar_t) == 2) {
      if (c > 0xFFFF) {
        c -= 0x10000;
        out.push_back(static_cast<wchar_t>(0xD800 + (c >> 10)));
        out.push_back(static_cast<wchar_t>(0xDC00 + (c & 0x3FF)));
        continue;
      }
    }
    out.push_back(static_cast<wchar_t>(c));
  }
  return out;
}

std::string narrow(std::wstring_view s) {
  if constexpr (sizeof(wchar_t) == 2) {
    return utf16Units(s.data(), s.size());
  } else {
    std::string out;
    out.reserve(s.size());
    // appendUtf8 replaces surrogates and values above kMaxRune, so the result is valid UTF-8.
    for (wchar_t w : s) appendUtf8(out, static_cast<char32_t>(w));
    return out;
  }
}

bool isUnicodeSpace(char32_t c) {
  switch (c) {
    case 0x0009: case 0x000A: case 0x000B: case 0x000C: case 0x000D:
    case 0x0020: case 0x0085: case 0x00A0: case 0x1680:
    case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

std::string trimSpace(std::string_view s) {
  // White space is always valid UTF-8 whose bytes are never continuation
  // bytes, so decoding forwards finds the same edges as decoding from the
  // end would.
  size_t begin = s.size(), end = 0;
  for (size_t pos = 0; pos < s.size();) {
    size_t start = pos;
    if (!isUnicodeSpace(decodeRune(s, pos))) {
      // begin == s.size() means no visible character so far, as a real start is always smaller.
      // For " a b " begin stays 1 and end moves from 2 to 4, keeping the inner space.
      if (begin == s.size()) begin = start;
      end = pos;
    }
  }
  // Empty or all-space text leaves begin at the size and end at 0.
  if (begin >= end) return std::string();
  return std::string(s.substr(begin, end - begin));
}

}  // namespace base
