#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// UTF-8 is the text form everywhere inside the program; UTF-16 appears only
// at Windows calls and in counts that peers make in UTF-16 units. Invalid
// input never fails: every invalid byte becomes one U+FFFD, the way peers
// replace it, so lengths and round trips agree on both sides.
namespace base {

inline constexpr char32_t kReplacementChar = 0xFFFD;

// Decodes the code point at s[pos] and advances pos past it. An invalid
// byte (stray continuation, overlong form, encoded surrogate, value above
// U+10FFFF, truncated sequence) yields U+FFFD and advances by one byte.
// pos must be < s.size().
char32_t decodeRune(std::string_view s, size_t& pos);

// Appends the UTF-8 form of c; surrogates and values above U+10FFFF are
// written as U+FFFD.
void appendUtf8(std::string& out, char32_t c);

// Text with every invalid byte replaced by U+FFFD (one per byte).
std::string sanitizeUtf8(std::string_view s);
bool isValidUtf8(std::string_view s);

// Code points, each invalid byte counting as one.
size_t countCodePoints(std::string_view s);
// UTF-16 units of the sanitized text (code points above U+FFFF count two).
size_t countUtf16Units(std::string_view s);

std::u16string utf8ToUtf16(std::string_view s);
// An unpaired surrogate becomes U+FFFD.
std::string utf16ToUtf8(std::u16string_view s);

// wchar_t text for platform calls: UTF-16 where wchar_t has 16 bits
// (Windows), UTF-32 elsewhere. Same replacement rules as above.
std::wstring widen(std::string_view s);
std::string narrow(std::wstring_view s);

// White space as Unicode defines it: U+0009-000D, U+0020, U+0085, U+00A0,
// U+1680, U+2000-200A, U+2028, U+2029, U+202F, U+205F, U+3000.
bool isUnicodeSpace(char32_t c);
// s without leading and trailing Unicode white space; the rest is returned
// byte for byte (invalid bytes included).
std::string trimSpace(std::string_view s);

}  // namespace base
