#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "platform/notice.h"
#include "platform/prompt.h"

namespace agent {

// The texts shown outside the web panel (installer and uninstaller boxes,
// the approval prompt, the tray menu), each in Portuguese, English and
// Spanish. Keys are short ASCII words; language codes are "pt", "en" and
// "es". Texts ending in ": " are prefixes that the caller completes with an
// error message.
using NativeCatalogue = std::map<std::string, std::map<std::string, std::string, std::less<>>, std::less<>>;

// The catalogue, built on first use and never changed after; any thread.
const NativeCatalogue& nativeText();

// Caption of every notice box.
inline constexpr std::string_view kNoticeCaption = "Lumesdale";

// "es" for Spanish, "pt" for Portuguese (any region), "en" for every other
// language: the primary language (low 10 bits) of a Windows language id.
std::string langForLanguageId(uint16_t languageId);
// The current user's language, asked afresh on every call.
std::string uiLang();

// The text of `key` in `lang`, falling back to Portuguese; "" for a key
// that is not in the catalogue.
std::string textIn(std::string_view key, std::string_view lang);
// The text of `key` in the current user's language.
std::string text(std::string_view key);

using platform::NoticeKind;
// Shows `text` in a modal box captioned "Lumesdale", with the error or the
// information icon, and returns when the user has dismissed it.
void notify(platform::Notifier& notifier, std::string_view text, NoticeKind kind);
// The same through this platform's notice box.
void notify(std::string_view text, NoticeKind kind);

// The approval prompt's caption: the "approveTitle" text, resolved by the
// first call and kept for the life of the process. The program calls it at
// start, so a later change of the user's language cannot change it.
const std::string& approvalCaption();

// The native approval question: body "approve" in the user's language,
// `approvalCaption`, 30 seconds, and button labels that match the body's
// instructions where the platform takes labels.
platform::PromptRequest approvalRequest();

}  // namespace agent
