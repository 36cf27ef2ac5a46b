#include "platform/locale.h"

#include <windows.h>

namespace platform {

uint16_t userDefaultUiLanguage() { return GetUserDefaultUILanguage(); }

}  // namespace platform
