// Names from a viewer are judged with the tables of the Unicode character
// database (unicode_props_tables.inc, generated), so both builds agree
// whatever the C library knows about Unicode.

#include "agent/exchange/unicode_props.h"

#include <algorithm>
#include <cstdint>
#include <iterator>

namespace agent {
namespace {

#include "agent/exchange/unicode_props_tables.inc"

}  // namespace

bool isPrintable(char32_t c) {
  if (c == U' ') return true;
  const Range* it = std::upper_bound(std::begin(kGraphic), std::end(kGraphic), c,
                                     [](char32_t v, const Range& r) { return v < r.first; });
  return it != std::begin(kGraphic) && c <= std::prev(it)->last;
}

char32_t toLower(char32_t c) {
  const LowerRun* it = std::upper_bound(std::begin(kLower), std::end(kLower), c,
                                        [](char32_t v, const LowerRun& r) { return v < r.first; });
  if (it == std::begin(kLower)) return c;
  const LowerRun& r = *std::prev(it);
  if (c > r.last || (c - r.first) % static_cast<char32_t>(r.step) != 0) return c;
  return static_cast<char32_t>(static_cast<int64_t>(c) + r.delta);
}

}  // namespace agent
