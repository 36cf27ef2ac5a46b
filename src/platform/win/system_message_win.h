#pragma once

// Private to the Windows backend: included only by src/platform/win files.
#include <windows.h>

#include <string>

namespace platform {

// The system's own text for a Win32 error code, in the user's language,
// without the trailing line break; "erro <code>" when there is none.
std::string systemMessage(DWORD code);

}  // namespace platform
