#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/error.h"
#include "platform/relay_address.h"

namespace platform {

// The proxy settings of an environment, under the usual variable names.
// The upper-case name wins when both are set and non-empty.
struct ProxyEnvironment {
  std::string httpProxy;   // HTTP_PROXY / http_proxy: for ws:// addresses
  std::string httpsProxy;  // HTTPS_PROXY / https_proxy: for wss:// addresses
  std::string noProxy;     // NO_PROXY / no_proxy
  // REQUEST_METHOD is set: in a CGI process HTTP_PROXY may come from a
  // request header ("Proxy:"), so it is not trusted.
  bool cgi = false;

  // Reads the variables of this process.
  static ProxyEnvironment fromProcess();
};

// An HTTP proxy reached with CONNECT.
struct ProxyServer {
  std::string host;  // IPv6 literals without brackets
  uint16_t port = 0;
  // From the proxy address, percent-decoded; sent as Basic credentials.
  std::optional<std::string> user;
  std::string password;

  std::string hostPort() const;  // "host:port", IPv6 bracketed
};

// The proxy through which `target` is dialled, or nullopt for a direct
// connection: no proxy variable for the scheme, a loopback target, or a
// NO_PROXY entry that matches. NO_PROXY is a comma-separated list of "*"
// (nothing is proxied), IP addresses and CIDR ranges, and domain names,
// each optionally with ":port"; "example.com" matches the name and its
// subdomains, ".example.com" and "*.example.com" subdomains only. A proxy
// variable without a scheme means http://; one that does not parse is
// ignored. Errors: a proxy scheme this client does not speak (https,
// socks5) and HTTP_PROXY in a CGI process.
Result<std::optional<ProxyServer>> chooseProxy(const RelayAddress& target, const ProxyEnvironment& env);

// The proxy on the way to `target`, from `env` or, when null, from the
// process environment. Errors carry the dial's context ("conectar ao
// servidor: ...").
Result<std::optional<ProxyServer>> routeDial(const RelayAddress& target, const ProxyEnvironment* env);
inline constexpr const char* kDialContext = "conectar ao servidor";

}  // namespace platform
