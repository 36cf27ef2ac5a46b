#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"
#include "secure/channel.h"

namespace secure {

// Password-authenticated key agreement in the style of CPace over
// ristretto255 (RFC 9496). Both ends use this code: the agent plays the
// agent role, the viewer (and our development viewer) the viewer role. Every
// byte below is fixed, because the two sides must interoperate.
//
// Byte strings (sid, public values, tags, transcript) are std::string
// holding raw bytes; secrets are fixed arrays wiped on destruction.
//
// Flow: the agent sends sid and its Y; the viewer answers with its Y and
// ConfirmViewer(); the agent checks it with CheckViewer, answers with
// ConfirmAgent() and opens AgentChannel(); the viewer checks CheckAgent and
// opens ViewerChannel().

// "senha incorreta": the one error of Finish.
const base::Error& ErrAuth();

// 16 fresh random bytes, the agent's session identifier per handshake.
std::string NewSid();

// The password-derived generator G, as its canonical 32-byte encoding:
// the RFC 9496 element derived from SHA-512(label ‖ 0 ‖ id ‖ 0 ‖ password
// ‖ 0 ‖ sid). id and password are taken as their UTF-8 bytes; no lengths.
// With the sid it is enough to test codes offline: the parties make theirs
// in wiped buffers, and this copy is for the fixed exchanges of the tests.
std::string generator(std::string_view id, std::string_view password, std::string_view sid);

// The result of a successful exchange. Lives only until the channel is
// built and the tag sent; the keys are wiped when it goes away.
struct Keys {
  std::array<uint8_t, 32> a2v{};       // AES key, agent to viewer
  std::array<uint8_t, 32> v2a{};       // AES key, viewer to agent
  std::array<uint8_t, 32> confirmA{};  // HMAC key of the agent's tag
  std::array<uint8_t, 32> confirmV{};  // HMAC key of the viewer's tag
  std::string transcript;              // label ‖ sid ‖ agentY ‖ viewerY

  Keys() = default;
  ~Keys();
  Keys(Keys&&) noexcept = default;
  Keys& operator=(Keys&&) noexcept = default;
  Keys(const Keys&) = delete;
  Keys& operator=(const Keys&) = delete;

  // HMAC-SHA-256 of the transcript under `key`: 32 bytes.
  std::string tag(std::span<const uint8_t, 32> key) const;
  std::string ConfirmAgent() const;  // sent by the agent
  std::string ConfirmViewer() const;  // sent by the viewer
  // True only for the exact 32-byte tag; compared in constant time after a
  // length check. The agent calls CheckViewer, a viewer CheckAgent.
  bool CheckViewer(std::string_view received) const;
  bool CheckAgent(std::string_view received) const;

  // Outgoing a2v with direction 1, incoming v2a with direction 2.
  Channel AgentChannel() const;
  // The mirror: outgoing v2a with direction 2, incoming a2v with direction 1.
  Channel ViewerChannel() const;
};

// One side's ephemeral state; serves exactly one Finish. The scalar never
// leaves the object and is wiped with it.
class Party {
 public:
  ~Party();
  Party(Party&&) noexcept = default;
  Party& operator=(Party&&) noexcept = default;
  Party(const Party&) = delete;
  Party& operator=(const Party&) = delete;

  const std::string& sid() const { return sid_; }
  // The canonical encoding of this side's public element (32 bytes).
  const std::string& Y() const { return Y_; }

  // Derives the keys from the peer's public value. agentY and viewerY are
  // the two public values in role order, the agent's first whichever side
  // calls: the agent passes (viewerY, own Y, viewerY), a viewer
  // (agentY, agentY, own Y). A peer value of the wrong length, not a
  // canonical encoding, the identity, or one giving the identity as shared
  // point yields ErrAuth before anything is derived.
  base::Result<Keys> Finish(std::string_view peerY, std::string_view agentY,
                            std::string_view viewerY) const;

 private:
  friend Party newPartyFromRandom(std::string_view, std::string_view, std::string_view,
                                  std::span<const uint8_t, 64>);
  Party() = default;

  std::string sid_;
  std::array<uint8_t, 32> scalar_{};
  std::string Y_;
};

// A new party for one handshake, its scalar from 64 fresh random bytes.
Party NewParty(std::string_view id, std::string_view password, std::string_view sid);

// NewParty with the 64 "random" bytes given: the fixed exchanges of the
// tests and nothing else. Bytes that reduce to the zero scalar give the
// identity as Y, which every peer refuses.
Party newPartyFromRandom(std::string_view id, std::string_view password, std::string_view sid,
                         std::span<const uint8_t, 64> random);

}  // namespace secure
