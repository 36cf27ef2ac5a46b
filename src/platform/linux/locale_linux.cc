#include "platform/locale.h"

#include <cstdlib>
#include <string>
#include <string_view>

#include "base/ascii.h"

namespace platform {
namespace {

constexpr uint16_t kSublangDefault = 0x01;
constexpr uint16_t kLangNeutral = 0x00;
constexpr uint16_t kLangEnglish = 0x09;

// ISO 639-1 codes and the primary language identifiers Windows gives them.
struct Known {
  std::string_view iso;
  uint16_t primary;
};
constexpr Known kKnown[] = {
    {"ar", 0x01}, {"zh", 0x04}, {"cs", 0x05}, {"da", 0x06}, {"de", 0x07}, {"el", 0x08},
    {"en", 0x09}, {"es", 0x0A}, {"fi", 0x0B}, {"fr", 0x0C}, {"he", 0x0D}, {"hu", 0x0E},
    {"it", 0x10}, {"ja", 0x11}, {"ko", 0x12}, {"nl", 0x13}, {"nb", 0x14}, {"pl", 0x15},
    {"pt", 0x16}, {"ro", 0x18}, {"ru", 0x19}, {"sv", 0x1D}, {"tr", 0x1F}, {"uk", 0x22},
};

const char* firstSet(std::initializer_list<const char*> names) {
  for (const char* n : names) {
    const char* v = std::getenv(n);
    // An empty variable counts as unset, so the next name is tried.
    if (v != nullptr && *v != '\0') return v;
  }
  return nullptr;
}

uint16_t primaryOf(std::string_view locale) {
  // language[_territory][.codeset][@modifier]
  std::string lang;
  for (char c : locale) {
    if (c == '_' || c == '.' || c == '@' || c == '-') break;
    lang += base::toLowerAscii(c);
  }
  if (lang == "c" || lang == "posix") return kLangEnglish;
  for (const Known& k : kKnown)
    if (k.iso == lang) return k.primary;
  return kLangNeutral;
}

}  // namespace

uint16_t userDefaultUiLanguage() {
  const char* locale = firstSet({"LC_ALL", "LC_MESSAGES", "LANG"});
  uint16_t primary = locale == nullptr ? kLangEnglish : primaryOf(locale);
  if (primary == kLangNeutral) return kLangNeutral;
  return static_cast<uint16_t>((kSublangDefault << 10) | primary);
}

}  // namespace platform
