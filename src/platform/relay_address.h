#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace platform {

// A ws:// or wss:// address taken apart for dialling.
struct RelayAddress {
  std::string scheme;  // "ws" or "wss", lower case
  std::string host;    // as written, IPv6 literals without brackets
  uint16_t port = 0;   // the one written, else 80 (ws) or 443 (wss)
  bool portGiven = false;
  std::string path;    // path and query, "/" when the address has none; no fragment

  bool secure() const { return scheme == "wss"; }
  // The Host header of the opening handshake: the host (bracketed when it
  // is an IPv6 literal) followed by ":port" when the address named one.
  std::string hostHeader() const;
  // host:port for a proxy's CONNECT line, always with the port.
  std::string hostPort() const;
  // The address written out again: scheme, Host header form and path.
  std::string url() const;
};

// Splits `url`. Refuses other schemes, user information, an empty host, a
// bad port and characters that cannot go into a request line.
Result<RelayAddress> parseRelayAddress(std::string_view url);

// True for "localhost" (any letter case) and the loopback addresses
// 127.0.0.0/8 and ::1 (also written as an IPv4-mapped address), with or
// without brackets.
bool isLoopbackHost(std::string_view host);

// An IPv4 or IPv6 literal as 16 bytes, IPv4 mapped into ::ffff:0:0/96.
// Dotted IPv4 takes exactly four decimal parts without leading zeros; no
// zone suffix.
using IpAddress = std::array<uint8_t, 16>;
std::optional<IpAddress> parseIpAddress(std::string_view text);
bool isIpv4Mapped(const IpAddress& ip);

}  // namespace platform
