#include "platform/question.h"

#include <windows.h>

#include "base/utf8.h"

namespace platform {

bool askYesNo(const std::string& caption, const std::string& text) {
  const std::wstring wtext = base::widen(text);
  const std::wstring wcaption = base::widen(caption);
  return MessageBoxW(nullptr, wtext.c_str(), wcaption.c_str(), MB_YESNO | MB_ICONINFORMATION) == IDYES;
}

}  // namespace platform
