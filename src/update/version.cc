/*
 * Orders dotted versions without rejecting malformed ones. Newer cuts both texts into parts, turns
 * each pair into numbers with partValue and stops at the first difference; ShouldInstall adds the
 * user's refusal to that answer. The parts are views into the caller's text.
 */
#include "update/version.h"

#include <cstdint>
#include <limits>
#include <vector>

namespace update {
namespace {

std::vector<std::string_view> splitDots(std::string_view s) {
  std::vector<std::string_view> parts;
  for (;;) {
    const size_t dot = s.find('.');
    // An empty part is kept: "1..2" gives "1", "" and "2", and the empty one later counts as 0.
    parts.push_back(s.substr(0, dot));
    if (dot == std::string_view::npos) return parts;
    s.remove_prefix(dot + 1);
  }
}

// One part as a number: 0 for anything but [+-]digits, clamped to the
// signed 64-bit range.
int64_t partValue(std::string_view p) {
  bool negative = false;
  if (!p.empty() && (p.front() == '+' || p.front() == '-')) {
    negative = p.front() == '-';
    p.remove_prefix(1);
  }
  if (p.empty()) return 0;
  // Accumulated as a magnitude; the negative limit is one larger.
  const uint64_t limit = negative ? uint64_t{1} << 63 : static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  uint64_t v = 0;
  bool clamped = false;
  for (char c : p) {
    if (c < '0' || c > '9') return 0;
    const uint64_t d = static_cast<uint64_t>(c - '0');
    // Tests v * 10 + d > limit without overflowing. For the positive limit 9223372036854775807 and
    // v = 922337203685477580, a 7 still fits and an 8 clamps.
    if (clamped || v > (limit - d) / 10) {
      clamped = true;  // keep checking the rest is digits
      continue;
    }
    v = v * 10 + d;
  }
  if (clamped) v = limit;
  if (!negative) return static_cast<int64_t>(v);
  // 2^63 has no positive int64_t to negate, so the minimum is returned directly.
  return v == (uint64_t{1} << 63) ? std::numeric_limits<int64_t>::min() : -static_cast<int64_t>(v);
}

}  // namespace

bool Newer(std::string_view a, std::string_view b) {
  const std::vector<std::string_view> pa = splitDots(a);
  const std::vector<std::string_view> pb = splitDots(b);
  for (size_t i = 0; i < pa.size() || i < pb.size(); ++i) {
    const int64_t x = i < pa.size() ? partValue(pa[i]) : 0;
    const int64_t y = i < pb.size() ? partValue(pb[i]) : 0;
    if (x != y) return x > y;
  }
  return false;
}

bool ShouldInstall(std::string_view manifestVersion, std::string_view running, std::string_view refused) {
  // The refusal compares text, not numbers: refusing 1.2 does not hold back 1.2.0.
  return Newer(manifestVersion, running) && manifestVersion != refused;
}

}  // namespace update
