#include "platform/relay_address.h"

#include <cctype>
#include <vector>

#include "base/ascii.h"
#include "base/hex.h"

namespace platform {
namespace {

const Error kBadAddress("endereço do relay inválido");

// Host names are kept to the characters DNS and the Host header carry
// unescaped; anything else (spaces, controls, non-ASCII) is refused rather
// than sent.
bool isHostChar(char c) {
  unsigned char u = static_cast<unsigned char>(c);
  return std::isalnum(u) || c == '-' || c == '.' || c == '_' || c == '~';
}

// A request line breaks on blanks and controls; everything else printable
// goes through as written.
bool isTargetChar(char c) {
  unsigned char u = static_cast<unsigned char>(c);
  return u > 0x20 && u < 0x7f;
}

std::optional<uint16_t> parsePort(std::string_view s) {
  // Five digits keep v at 99999 or less, so it cannot overflow. Leading zeros are accepted:
  // "00080" is port 80.
  if (s.empty() || s.size() > 5) return std::nullopt;
  uint32_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<uint32_t>(c - '0');
  }
  if (v == 0 || v > 65535) return std::nullopt;
  return static_cast<uint16_t>(v);
}

std::optional<std::array<uint8_t, 4>> parseIpv4(std::string_view s) {
  std::array<uint8_t, 4> out{};
  size_t part = 0;
  size_t i = 0;
  while (part < 4) {
    size_t start = i;
    uint32_t v = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9' && i - start < 3) {
      v = v * 10 + static_cast<uint32_t>(s[i] - '0');
      ++i;
    }
    size_t len = i - start;
    // A leading zero is refused because inet_aton and its kin read such a part as octal. A fourth
    // digit is left unread by the loop and then fails the check for the dot or for the end of the
    // text.
    if (len == 0 || v > 255 || (len > 1 && s[start] == '0')) return std::nullopt;
    out[part++] = static_cast<uint8_t>(v);
    if (part < 4) {
      if (i >= s.size() || s[i] != '.') return std::nullopt;
      ++i;
    }
  }
  if (i != s.size()) return std::nullopt;
  return out;
}

std::optional<IpAddress> parseIpv6(std::string_view s) {
  IpAddress out{};
  std::vector<uint16_t> head, tail;
  bool gap = false;
  size_t i = 0;
  if (s.size() >= 2 && s[0] == ':' && s[1] == ':') {
    gap = true;
    i = 2;
  } else if (!s.empty() && s[0] == ':') {
    return std::nullopt;
  }
  std::optional<std::array<uint8_t, 4>> v4;
  while (i < s.size()) {
    std::vector<uint16_t>& group = gap ? tail : head;
    // A trailing dotted IPv4 part fills the last 32 bits.
    size_t end = s.find(':', i);
    std::string_view piece = s.substr(i, end == std::string_view::npos ? std::string_view::npos : end - i);
    if (end == std::string_view::npos && piece.find('.') != std::string_view::npos) {
      v4 = parseIpv4(piece);
      if (!v4) return std::nullopt;
      i = s.size();
      break;
    }
    if (piece.empty() || piece.size() > 4) return std::nullopt;
    uint16_t v = 0;
    for (char c : piece) {
      int h = base::hexDigitValue(c);
      if (h < 0) return std::nullopt;
      v = static_cast<uint16_t>(v * 16 + h);
    }
    group.push_back(v);
    i += piece.size();
    if (i == s.size()) break;
    ++i;  // the ':'
    if (i < s.size() && s[i] == ':') {
      if (gap) return std::nullopt;
      gap = true;
      ++i;
    } else if (i == s.size()) {
      return std::nullopt;  // a single trailing ':'
    }
  }
  size_t groups = head.size() + tail.size() + (v4 ? 2 : 0);
  if (gap ? groups > 7 : groups != 8) return std::nullopt;
  size_t pos = 0;
  for (uint16_t g : head) {
    out[pos++] = static_cast<uint8_t>(g >> 8);
    out[pos++] = static_cast<uint8_t>(g);
  }
  pos = 16 - 2 * tail.size() - (v4 ? 4 : 0);
  for (uint16_t g : tail) {
    out[pos++] = static_cast<uint8_t>(g >> 8);
    out[pos++] = static_cast<uint8_t>(g);
  }
  if (v4)
    for (uint8_t b : *v4) out[pos++] = b;
  return out;
}

}  // namespace

bool isIpv4Mapped(const IpAddress& ip) {
  for (int i = 0; i < 10; ++i)
    if (ip[i] != 0) return false;
  return ip[10] == 0xff && ip[11] == 0xff;
}

std::optional<IpAddress> parseIpAddress(std::string_view text) {
  if (text.find(':') == std::string_view::npos) {
    auto v4 = parseIpv4(text);
    if (!v4) return std::nullopt;
    IpAddress out{};
    out[10] = out[11] = 0xff;
    for (int i = 0; i < 4; ++i) out[12 + i] = (*v4)[i];
    return out;
  }
  return parseIpv6(text);
}

bool isLoopbackHost(std::string_view host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  if (base::equalFoldAscii(host, "localhost")) return true;
  auto ip = parseIpAddress(host);
  if (!ip) return false;
  if (isIpv4Mapped(*ip)) return (*ip)[12] == 127;
  for (int i = 0; i < 15; ++i)
    if ((*ip)[i] != 0) return false;
  return (*ip)[15] == 1;
}

std::string RelayAddress::hostHeader() const {
  // isHostChar refuses colons, so in a parsed address a colon in the host means an IPv6 literal.
  std::string h = host.find(':') != std::string::npos ? "[" + host + "]" : host;
  if (portGiven) h += ":" + std::to_string(port);
  return h;
}

std::string RelayAddress::hostPort() const {
  std::string h = host.find(':') != std::string::npos ? "[" + host + "]" : host;
  return h + ":" + std::to_string(port);
}

std::string RelayAddress::url() const { return scheme + "://" + hostHeader() + path; }

Result<RelayAddress> parseRelayAddress(std::string_view url) {
  RelayAddress a;
  size_t sep = url.find("://");
  if (sep == std::string_view::npos) return kBadAddress;
  std::string_view scheme = url.substr(0, sep);
  if (base::equalFoldAscii(scheme, "ws")) {
    a.scheme = "ws";
    a.port = 80;
  } else if (base::equalFoldAscii(scheme, "wss")) {
    a.scheme = "wss";
    a.port = 443;
  } else {
    return kBadAddress;
  }
  std::string_view rest = url.substr(sep + 3);
  size_t authEnd = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, authEnd);
  std::string_view target = authEnd == std::string_view::npos ? std::string_view() : rest.substr(authEnd);
  if (authority.find('@') != std::string_view::npos) return kBadAddress;

  std::string_view host;
  std::string_view port;
  bool hasPort = false;
  if (!authority.empty() && authority.front() == '[') {
    size_t close = authority.find(']');
    if (close == std::string_view::npos) return kBadAddress;
    host = authority.substr(1, close - 1);
    if (!parseIpv6(host)) return kBadAddress;
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return kBadAddress;
      port = after.substr(1);
      hasPort = true;
    }
  } else {
    size_t colon = authority.find(':');
    host = authority.substr(0, colon);
    if (colon != std::string_view::npos) {
      port = authority.substr(colon + 1);
      hasPort = true;
    }
    for (char c : host)
      if (!isHostChar(c)) return kBadAddress;
  }
  if (host.empty()) return kBadAddress;
  if (hasPort) {
    auto p = parsePort(port);
    if (!p) return kBadAddress;
    a.port = *p;
    a.portGiven = true;
  }
  a.host = std::string(host);

  size_t hash = target.find('#');
  if (hash != std::string_view::npos) target = target.substr(0, hash);
  for (char c : target)
    if (!isTargetChar(c)) return kBadAddress;
  if (target.empty() || target.front() == '?') a.path = "/";
  a.path += std::string(target);
  return a;
}

}  // namespace platform
