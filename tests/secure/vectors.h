/*
 * Reads JSON fixture files into test cases and converts between hex text, byte strings and byte
 * arrays. A test loads a file, picks a group of cases, decodes their hex fields and compares
 * results as lowercase hex, so a failed expectation prints readable text.
 */
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/hex.h"
#include "support/fixtures.h"

// Helpers for the known-answer files in tests/fixtures.
namespace securetest {

using Json = nlohmann::ordered_json;

inline Json loadFixture(const std::string& name) {
  return Json::parse(testsupport::readFixture(name));
}

// Cases of one "group" of a fixture file (every case when group is empty).
inline std::vector<Json> casesOf(const Json& doc, std::string_view group) {
  std::vector<Json> out;
  for (const Json& c : doc.at("cases")) {
    if (group.empty() || c.value("group", "") == group) out.push_back(c);
  }
  return out;
}

inline std::string unhex(std::string_view hex) {
  Result<std::string> bytes = base::hexDecode(hex);
  // Bad hex does not stop the test here: the marker text is returned as if it were the bytes, so
  // it only shows in a later size check or comparison.
  return bytes.ok() ? *bytes : "<bad hex>";
}

inline std::string unhex(const std::string& hex) { return unhex(std::string_view(hex)); }
inline std::string unhex(const Json& v) { return unhex(v.get<std::string>()); }

inline std::string hex(std::string_view bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    // High nibble first: 0xAF gives index 10, 'a', then index 15, 'f'.
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

inline std::string hex(std::span<const uint8_t> bytes) {
  return hex(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

template <size_t N>
std::array<uint8_t, N> toArray(std::string_view bytes) {
  // Longer input is cut at N and shorter input leaves trailing zeros.
  std::array<uint8_t, N> out{};
  for (size_t i = 0; i < N && i < bytes.size(); ++i) out[i] = static_cast<uint8_t>(bytes[i]);
  return out;
}

inline std::span<const uint8_t> u8span(std::string_view s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

}  // namespace securetest
