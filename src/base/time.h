#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "base/error.h"

namespace base {

using SystemTime = std::chrono::system_clock::time_point;

// The zero time (year 1, January 1, midnight, UTC) as peers write it. The
// clock cannot hold year 1, so kZeroSystemTime stands for it: rfc3339 of it
// writes kZeroTime, and parsing kZeroTime (or any instant before the
// clock's range) gives it back.
inline constexpr const char kZeroTime[] = "0001-01-01T00:00:00Z";
inline constexpr SystemTime kZeroSystemTime = SystemTime::min();

// RFC 3339 in local time with the zone offset ("Z" when the offset is 0):
// "2026-12-18T21:04:18.5-03:00". The fraction of a second appears only when
// it is not zero, with up to nine digits and trailing zeros dropped.
std::string rfc3339(SystemTime t);
// The same in UTC, always ending in "Z".
std::string rfc3339Utc(SystemTime t);

// Reads RFC 3339 text as written above (any offset, "Z" or "z", "T" or
// "t", up to nine fraction digits). Instants past the clock's range are
// clamped to kZeroSystemTime or SystemTime::max(). Error: "horário inválido".
Result<SystemTime> parseRfc3339(std::string_view text);

}  // namespace base
