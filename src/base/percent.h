#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace base {

// Percent-decoded text (RFC 3986): every "%" must start two hexadecimal
// digits of either case, else nullopt. Nothing else is changed ("+" stays
// "+"), and the bytes are not checked to be UTF-8.
std::optional<std::string> percentDecode(std::string_view text);

}  // namespace base
