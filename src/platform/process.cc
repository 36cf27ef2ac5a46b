#include "platform/process.h"

namespace platform {
namespace {

// ASCII controls, DEL and the C1 controls (U+0080..U+009F, two bytes in UTF-8).
bool holdsBreakingCharacter(const std::string& url) {
  for (size_t i = 0; i < url.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(url[i]);
    if (c <= 0x20 || c == '"' || c == 0x7f) return true;
    if (c == 0xc2 && i + 1 < url.size()) {
      const unsigned char next = static_cast<unsigned char>(url[i + 1]);
      if (next >= 0x80 && next <= 0x9f) return true;
    }
  }
  return false;
}

}  // namespace

Result<std::string> defaultBrowserCommandLine(const std::string& systemFolder, const std::string& url) {
  if (url.empty() || holdsBreakingCharacter(url)) return Error("endereço inválido");
  std::string program = systemFolder;
  if (program.empty() || program.back() != '\\') program += '\\';
  program += "rundll32.exe";
  return "\"" + program + "\" url.dll,FileProtocolHandler " + url;
}

}  // namespace platform
