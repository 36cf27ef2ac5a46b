#pragma once

#include <string_view>

// Comparison of dotted release versions ("0.8.12").
namespace update {

// True when `a` is a later version than `b`. Both are split at every ".";
// parts compare as decimal integers from the left, the first difference
// deciding. A missing part counts as 0, and so does a part that is not a
// decimal integer (an optional leading "+" or "-" is allowed); a value
// beyond the signed 64-bit range counts as the nearest limit. So 0.10 is
// later than 0.9, and 1.2, 1.2.0 and 1.2.x are all equal.
bool Newer(std::string_view a, std::string_view b);

// Whether the update cycle installs `manifestVersion` over `running`: it is
// Newer and is not exactly the version the user refused (`refused` may be
// empty).
bool ShouldInstall(std::string_view manifestVersion, std::string_view running, std::string_view refused);

}  // namespace update
