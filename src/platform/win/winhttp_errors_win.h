#pragma once

#include <windows.h>

#include "base/error.h"

namespace platform {

// The Portuguese text of a WinHTTP failure of `call`. A dropped connection
// reads as `connectionLost` (the relay link and a one-shot request word it
// differently); codes without a text of their own are logged with the call
// and read "falha de rede".
Error describeWinHttpError(const char* call, DWORD code, const char* connectionLost);

// What WinHTTP reports about a certificate it refused
// (WINHTTP_CALLBACK_STATUS_FLAG_* bits).
Error certificateError(DWORD flags);

}  // namespace platform
