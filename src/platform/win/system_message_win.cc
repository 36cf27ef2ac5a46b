/*
 * Has Windows allocate the message for a code, copies it into a string, then frees it and trims
 * the end.
 */
#include "platform/win/system_message_win.h"

#include "base/utf8.h"

namespace platform {

std::string systemMessage(DWORD code) {
  wchar_t* buf = nullptr;
  // ALLOCATE_BUFFER stores a pointer through the cast argument; IGNORE_INSERTS keeps %1 literal,
  // as no arguments are passed.
  DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                           nullptr, code, 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
  std::wstring text;
  if (n > 0 && buf != nullptr) text.assign(buf, n);
  if (buf != nullptr) LocalFree(buf);
  while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ')) text.pop_back();
  if (text.empty()) return "erro " + std::to_string(code);
  return base::narrow(text);
}

}  // namespace platform
