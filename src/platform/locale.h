#pragma once

#include <cstdint>

namespace platform {

// The user-interface language of the user running this process, as a
// Windows language identifier: the primary language in the low 10 bits,
// the sub-language above them. Asked afresh on every call; never fails.
// Any thread; never blocks (on Linux it reads the environment, see env.h).
//
// Windows: GetUserDefaultUILanguage.
// Linux: the language of the first non-empty of LC_ALL, LC_MESSAGES and
// LANG ("pt_BR.UTF-8" gives Portuguese), with the default sub-language.
// The C and POSIX locales, and no locale at all, read as English; a
// language without a Windows identifier known here reads as neutral (0).
uint16_t userDefaultUiLanguage();

}  // namespace platform
