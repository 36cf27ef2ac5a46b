#include "platform/yes_no_box.h"

#include <windows.h>

#include "base/utf8.h"

namespace platform {

bool askYesNoForeground(const std::string& caption, const std::string& text) {
  constexpr UINT kStyle = MB_YESNO | MB_ICONQUESTION | MB_SETFOREGROUND;
  static_assert(kStyle == 0x10024);
  const std::wstring wtext = base::widen(text);
  const std::wstring wcaption = base::widen(caption);
  return MessageBoxW(nullptr, wtext.c_str(), wcaption.c_str(), kStyle) == IDYES;
}

}  // namespace platform
