#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace base {

// Standard alphabet (RFC 4648) with "=" padding.
std::string base64Encode(std::string_view bytes);

// Accepts only padded standard Base64; carriage returns and line feeds
// anywhere in the text are skipped. Unpadded text, the URL alphabet, other
// white space or characters after the padding give "base64 inválido".
// Unused low bits of the last character are not checked.
Result<std::string> base64Decode(std::string_view text);

}  // namespace base
