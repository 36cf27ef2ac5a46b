#include "platform/locale.h"

#include <windows.h>

namespace platform {

uint16_t userDefaultUILanguage() { return GetUserDefaultUILanguage(); }

}  // namespace platform
