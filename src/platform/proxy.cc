#include "platform/proxy.h"

#include <cstdlib>
#include <string_view>
#include <vector>

#include "base/ascii.h"
#include "base/percent.h"
#include "base/utf8.h"
#include "platform/env.h"

namespace platform {
namespace {

std::string_view trimAscii(std::string_view s) {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

std::string getEnvAny(const char* upper, const char* lower) {
  std::string v = getEnv(upper);
  // A variable that is set but empty counts as unset, so the lower-case name still gets its turn.
  return v.empty() ? getEnv(lower) : v;
}

// A parsed proxy variable: the scheme and the server.
struct ProxyValue {
  std::string scheme;
  ProxyServer server;
};

// Reads "[scheme://][user[:password]@]host[:port][/...]". A value without
// "://" is an http:// proxy. Returns nullopt for a value that does not
// parse; such a value is ignored, like a variable left unset.
std::optional<ProxyValue> parseProxyValue(std::string_view raw) {
  ProxyValue v;
  std::string_view rest = raw;
  size_t sep = raw.find("://");
  if (sep != std::string_view::npos) {
    v.scheme = base::lowerAscii(raw.substr(0, sep));
    rest = raw.substr(sep + 3);
    if (v.scheme.empty()) return std::nullopt;
  } else {
    v.scheme = "http";
  }
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  size_t at = authority.rfind('@');
  if (at != std::string_view::npos) {
    std::string_view info = authority.substr(0, at);
    authority = authority.substr(at + 1);
    size_t colon = info.find(':');
    auto user = base::percentDecode(info.substr(0, colon));
    if (!user) return std::nullopt;
    v.server.user = *user;
    if (colon != std::string_view::npos) {
      auto pass = base::percentDecode(info.substr(colon + 1));
      if (!pass) return std::nullopt;
      v.server.password = *pass;
    }
  }
  // The host and port go through the relay-address parser, which applies
  // the same host and port rules.
  auto parsed = parseRelayAddress("ws://" + std::string(authority));
  if (!parsed.ok()) return std::nullopt;
  v.server.host = parsed->host;
  if (parsed->portGiven) {
    v.server.port = parsed->port;
  } else if (v.scheme == "https") {
    v.server.port = 443;
  } else if (v.scheme == "socks5") {
    v.server.port = 1080;
  } else {
    v.server.port = 80;
  }
  return v;
}

// Splits "host:port" or "[v6]:port" as Go's net.SplitHostPort does; false
// when the text has no port part.
bool splitHostPort(std::string_view s, std::string_view& host, std::string_view& port) {
  if (!s.empty() && s.front() == '[') {
    size_t close = s.find(']');
    if (close == std::string_view::npos || close + 1 >= s.size() || s[close + 1] != ':') return false;
    host = s.substr(1, close - 1);
    port = s.substr(close + 2);
    return port.find_first_of("[]") == std::string_view::npos;
  }
  size_t colon = s.rfind(':');
  if (colon == std::string_view::npos) return false;
  host = s.substr(0, colon);
  port = s.substr(colon + 1);
  // A second colon means a bare IPv6 literal such as "::1", which has no port to split off. host
  // and port are already overwritten by then, so they mean something only when the result is true.
  return host.find(':') == std::string_view::npos && host.find_first_of("[]") == std::string_view::npos;
}

struct Cidr {
  IpAddress net{};
  int bits = 0;  // over the 16-byte form
  bool v4 = false;
};

std::optional<Cidr> parseCidr(std::string_view s) {
  size_t slash = s.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  std::string_view addr = s.substr(0, slash);
  std::string_view len = s.substr(slash + 1);
  auto ip = parseIpAddress(addr);
  // At most three digits keep n below 1000, so the sum cannot overflow before the range check.
  if (!ip || len.empty() || len.size() > 3) return std::nullopt;
  int n = 0;
  for (char c : len) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + (c - '0');
  }
  if (len.size() > 1 && len[0] == '0') return std::nullopt;
  Cidr c;
  c.v4 = addr.find(':') == std::string_view::npos;
  if (n > (c.v4 ? 32 : 128)) return std::nullopt;
  c.bits = c.v4 ? 96 + n : n;
  c.net = *ip;
  return c;
}

bool cidrContains(const Cidr& c, const IpAddress& ip) {
  // IPv4 ranges hold only IPv4 (and IPv4-mapped) addresses, IPv6 ranges
  // only the others.
  if (c.v4 != isIpv4Mapped(ip)) return false;
  for (int bit = 0; bit < c.bits; ++bit) {
    int byte = bit / 8;
    uint8_t mask = static_cast<uint8_t>(0x80 >> (bit % 8));
    if ((c.net[byte] & mask) != (ip[byte] & mask)) return false;
  }
  return true;
}

// True when a NO_PROXY entry excludes host:port from the proxy. `host` is
// lower case; `ip` is set when the host is an IP literal.
bool excluded(const std::string& noProxy, const std::string& host, const std::string& port,
              const std::optional<IpAddress>& ip) {
  size_t start = 0;
  while (start <= noProxy.size()) {
    size_t comma = noProxy.find(',', start);
    if (comma == std::string::npos) comma = noProxy.size();
    std::string entry = base::lowerAscii(trimAscii(std::string_view(noProxy).substr(start, comma - start)));
    start = comma + 1;
    if (entry.empty()) continue;
    if (entry == "*") return true;
    if (auto cidr = parseCidr(entry)) {
      if (ip && cidrContains(*cidr, *ip)) return true;
      continue;
    }
    std::string_view ehost = entry;
    std::string_view eport;
    std::string_view h, p;
    if (splitHostPort(entry, h, p)) {
      if (h.empty()) continue;
      ehost = h;
      eport = p;
    }
    if (auto eip = parseIpAddress(ehost)) {
      if (ip && *eip == *ip && (eport.empty() || eport == port)) return true;
      continue;
    }
    if (ehost.empty()) continue;
    // "*.example.com" and ".example.com" match subdomains only;
    // "example.com" also the name itself.
    if (ehost.starts_with("*.")) ehost.remove_prefix(1);
    bool matchName = ehost.front() != '.';
    std::string suffix = matchName ? "." + std::string(ehost) : std::string(ehost);
    bool hit = host.ends_with(suffix) || (matchName && host == suffix.substr(1));
    if (hit && (eport.empty() || eport == port)) return true;
  }
  return false;
}

}  // namespace

ProxyEnvironment ProxyEnvironment::fromProcess() {
  ProxyEnvironment env;
  env.httpProxy = getEnvAny("HTTP_PROXY", "http_proxy");
  env.httpsProxy = getEnvAny("HTTPS_PROXY", "https_proxy");
  env.noProxy = getEnvAny("NO_PROXY", "no_proxy");
  env.cgi = !getEnv("REQUEST_METHOD").empty();
  return env;
}

std::string ProxyServer::hostPort() const {
  std::string h = host.find(':') != std::string::npos ? "[" + host + "]" : host;
  return h + ":" + std::to_string(port);
}

Result<std::optional<ProxyServer>> chooseProxy(const RelayAddress& target, const ProxyEnvironment& env) {
  const std::string& raw = target.secure() ? env.httpsProxy : env.httpProxy;
  if (raw.empty()) return std::optional<ProxyServer>();
  std::optional<ProxyValue> value = parseProxyValue(raw);
  if (!value) return std::optional<ProxyServer>();
  if (!target.secure() && env.cgi) return Error("HTTP_PROXY recusado em ambiente CGI");
  if (isLoopbackHost(target.host)) return std::optional<ProxyServer>();
  std::string host = base::lowerAscii(trimAscii(target.host));
  if (excluded(env.noProxy, host, std::to_string(target.port), parseIpAddress(host)))
    return std::optional<ProxyServer>();
  if (value->scheme != "http") return Error("proxy não suportado: " + value->scheme);
  return std::optional<ProxyServer>(std::move(value->server));
}

Result<std::optional<ProxyServer>> routeDial(const RelayAddress& target, const ProxyEnvironment* env) {
  auto proxy = chooseProxy(target, env ? *env : ProxyEnvironment::fromProcess());
  if (!proxy.ok()) return Error(kDialContext, proxy.error());
  return proxy;
}

}  // namespace platform
