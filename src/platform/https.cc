#include "platform/https.h"

#include "base/ascii.h"

namespace platform {

Result<HttpsRoute> routeHttps(const std::string& url, const ProxyEnvironment* env) {
  const Error bad("endereço inválido");
  // The relay address rules (authority, port, request target) are those of
  // any http address; only the scheme names differ.
  std::string relayForm;
  const size_t sep = url.find("://");
  if (sep == std::string::npos) return bad;
  const std::string_view scheme = std::string_view(url).substr(0, sep);
  if (base::equalFoldAscii(scheme, "https")) {
    relayForm = "wss" + url.substr(sep);
  } else if (base::equalFoldAscii(scheme, "http")) {
    relayForm = "ws" + url.substr(sep);
  } else {
    return bad;
  }
  Result<RelayAddress> target = parseRelayAddress(relayForm);
  if (!target.ok()) return bad;
  auto proxy = chooseProxy(*target, env ? *env : ProxyEnvironment::fromProcess());
  if (!proxy.ok()) return proxy.error();
  return HttpsRoute{std::move(target.value()), std::move(proxy.value())};
}

}  // namespace platform
