#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace base {

// The value of one hexadecimal digit of either case; -1 for any other
// character.
int hexDigitValue(char c);

// Lower-case hexadecimal, two digits per byte.
std::string hexEncode(std::string_view bytes);

// Accepts upper- and lower-case digits; an odd length or any other
// character gives "hex inválido".
Result<std::string> hexDecode(std::string_view text);

}  // namespace base
