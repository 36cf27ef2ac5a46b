#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "base/error.h"
#include "base/sync.h"
#include "platform/proxy.h"

namespace platform {

struct HttpsOptions {
  // Bound on the whole request: name lookup, connection, TLS, headers and
  // body. When it passes the request is abandoned with "tempo esgotado".
  base::Duration limit = std::chrono::seconds(30);
  // The body is read up to this many bytes; the rest is never read (the
  // connection is dropped) and the answer says it was cut.
  size_t maxBody = 1u << 20;
  // The proxy variables to follow; unset means this process's environment.
  std::optional<ProxyEnvironment> proxyEnvironment;
};

struct HttpsResponse {
  int status = 0;     // the HTTP status code
  std::string body;   // at most maxBody bytes
  bool cut = false;   // the body went on past maxBody
};

// A GET client for the maker's site and the update server. https://
// addresses are verified against the system's trusted certificates (on
// Linux OpenSSL's default paths, which SSL_CERT_FILE and SSL_CERT_DIR can
// point elsewhere) and the host name; http:// goes in the clear. Redirects
// are not followed: a 3xx is an answer like any other. A proxy is used as
// the transport uses it (see chooseProxy).
class HttpsClient {
 public:
  virtual ~HttpsClient() = default;
  // Blocks the caller for at most options.limit. Any thread; requests are
  // independent of each other. Errors: "endereço inválido", "tempo
  // esgotado", the network's ("conexão recusada", "nome não encontrado"),
  // "TLS: certificado recusado: <reason>", "resposta inválida".
  virtual Result<HttpsResponse> get(const std::string& url, const HttpsOptions& options) = 0;
};

std::unique_ptr<HttpsClient> makeHttpsClient();

// An http:// or https:// address taken apart, and the proxy to reach it
// through, from `env` or, when null, the process environment. The address
// follows the relay address rules, https standing where wss stands there:
// target.secure() tells an https:// address.
struct HttpsRoute {
  RelayAddress target;
  std::optional<ProxyServer> proxy;
};
Result<HttpsRoute> routeHttps(const std::string& url, const ProxyEnvironment* env);

}  // namespace platform
