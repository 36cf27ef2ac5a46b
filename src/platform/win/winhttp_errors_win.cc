/*
 * Maps WinHTTP codes and certificate flags to short fixed texts, nesting the TLS ones under a
 * "TLS" context.
 */
#include "platform/win/winhttp_errors_win.h"

#include <winhttp.h>

#include "base/log.h"

namespace platform {

Error describeWinHttpError(const char* call, DWORD code, const char* connectionLost) {
  switch (code) {
    case ERROR_WINHTTP_CANNOT_CONNECT:
      return Error("conexão recusada");
    case ERROR_WINHTTP_TIMEOUT:
      return Error("tempo esgotado");
    case ERROR_WINHTTP_NAME_NOT_RESOLVED:
      return Error("nome não encontrado");
    case ERROR_WINHTTP_SECURE_FAILURE:
      return Error("TLS", Error("certificado recusado"));
    case ERROR_WINHTTP_SECURE_FAILURE_PROXY:
      return Error("TLS", Error("certificado do proxy recusado"));
    case ERROR_WINHTTP_CONNECTION_ERROR:
      // Passed through unchanged: the relay link's linkError compares the message with its own
      // text to recognise a dropped connection.
      return Error(connectionLost);
    case ERROR_WINHTTP_INVALID_SERVER_RESPONSE:
      return Error("resposta inválida");
    default:
      base::logf("%s: erro %lu", call, static_cast<unsigned long>(code));
      return Error("falha de rede");
  }
}

Error certificateError(DWORD flags) {
  // Several bits can be set at once and the first test wins: unknown issuer plus expired reads as
  // the issuer.
  if (flags & WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CA) return Error("emissor não confiável");
  if (flags & WINHTTP_CALLBACK_STATUS_FLAG_CERT_CN_INVALID) return Error("nome não confere");
  if (flags & WINHTTP_CALLBACK_STATUS_FLAG_CERT_DATE_INVALID) return Error("fora da validade");
  if (flags & WINHTTP_CALLBACK_STATUS_FLAG_CERT_REVOKED) return Error("revogado");
  // Also the answer for flags of 0, the value Core starts with.
  return Error("inválido");
}

}  // namespace platform
