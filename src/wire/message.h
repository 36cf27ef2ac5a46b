#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace wire {

// The one JSON record of every relay message, every sealed control message
// and the status snapshot. Fields keep the order peers expect on the wire;
// every key but "type" is left out when its value is empty.
struct Message {
  std::string Type{};        // "type", always written
  std::string Id{};          // "id"
  std::string Code{};        // "code": owner token (register), access code (status)
  std::string AccessKey{};   // "accessKey"
  std::string Action{};      // "action"
  std::string Key{};         // "key"
  std::string Text{};        // "text"
  int64_t X = 0;           // "x"
  int64_t Y = 0;           // "y"
  int64_t Delta = 0;       // "delta"
  int64_t Width = 0;       // "width"
  int64_t Height = 0;      // "height"
  std::string Platform{};    // "platform"
  bool Connected = false;  // "connected"
  bool Configured = false; // "configured"
  std::string Relay{};       // "relay"
  std::string Error{};       // "error"
  std::string Sid{};         // "sid", Base64
  std::string Pub{};         // "pub", Base64
  std::string Confirm{};     // "confirm", Base64
  std::string Token{};       // "token"
  std::string Name{};        // "name"
  std::vector<std::string> Caps{};  // "caps"
  int64_t Size = 0;        // "size"
  bool Installed = false;  // "installed"
  bool CanInstall = false; // "canInstall"
  bool Unattended = false; // "unattended"
  bool Trusted = false;    // "trusted"
  std::vector<std::string> Fp{};  // "fp"
  std::string Version{};     // "version"
  int64_t Monitors = 0;    // "monitors"
  int64_t Monitor = 0;     // "monitor"
  int64_t Remaining = 0;   // "remaining"
  std::string Url{};         // "url"

  friend bool operator==(const Message&, const Message&) = default;
};

// Compact JSON, keys in field order, empty values left out (except "type").
std::string toJson(const Message& m);

// Reads exactly one JSON object; only white space may follow it (a relay
// text frame). Keys match fields without regard to ASCII case, unknown keys
// are ignored, a wrong JSON type refuses the whole message.
Result<Message> fromJson(std::string_view json);
// Reads the first JSON object and ignores whatever follows (a request body).
Result<Message> fromJsonPrefix(std::string_view json);

// The capabilities the agent announces in "caps" of the "screen" message.
const std::vector<std::string>& agentCaps();

}  // namespace wire
