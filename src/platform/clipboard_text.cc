#include "base/utf8.h"
#include "platform/clipboard.h"

namespace platform {

std::string clipboardText(std::u16string_view units) {
  const size_t nul = units.find(u'\0');
  if (nul != std::u16string_view::npos) units = units.substr(0, nul);
  if (units.size() > kClipboardLimit) units = units.substr(0, kClipboardLimit);
  return base::utf16ToUtf8(units);
}

std::string clipboardTextFromUtf8(std::string_view utf8) {
  // Only texts that may exceed the limit (more than one byte per unit at
  // best) pay for the round trip through UTF-16.
  if (utf8.size() <= kClipboardLimit && utf8.find('\0') == std::string_view::npos)
    return base::sanitizeUtf8(utf8);
  return clipboardText(base::utf8ToUtf16(utf8));
}

}  // namespace platform
