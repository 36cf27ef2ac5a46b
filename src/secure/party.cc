#include "secure/party.h"

#include <sodium.h>

#include "secure/hash.h"
#include "secure/init.h"

namespace secure {
namespace {

// Opens both the generator input and the transcript; no terminator, no length.
constexpr std::string_view kLabel = "Morvath Remote CPace v1";

constexpr size_t kPointSize = crypto_core_ristretto255_BYTES;  // 32
static_assert(crypto_core_ristretto255_HASHBYTES == 64);
static_assert(crypto_core_ristretto255_NONREDUCEDSCALARBYTES == 64);
static_assert(crypto_core_ristretto255_SCALARBYTES == 32);

const uint8_t* u8(std::string_view s) { return reinterpret_cast<const uint8_t*>(s.data()); }

std::string asString(std::span<const uint8_t> b) {
  return std::string(reinterpret_cast<const char*>(b.data()), b.size());
}

// Wipes a fixed buffer on every way out of the scope.
template <size_t N>
struct Wiped {
  std::array<uint8_t, N> b{};
  Wiped() = default;
  ~Wiped() { sodium_memzero(b.data(), N); }
  Wiped(const Wiped&) = delete;
  Wiped& operator=(const Wiped&) = delete;
  uint8_t* data() { return b.data(); }
};

std::array<uint8_t, 32> deriveKey(std::span<const uint8_t, 64> isk, std::string_view label) {
  return Sha256().Update(isk).Update(label).Final();
}

// The generator into `g`, which the caller wipes: with the sid it is all
// that testing candidate codes offline needs.
void generatorInto(Wiped<kPointSize>& g, std::string_view id, std::string_view password, std::string_view sid) {
  Init();
  const std::string_view zero("\0", 1);
  Sha512 h;
  h.Update(kLabel).Update(zero).Update(id).Update(zero).Update(password).Update(zero).Update(sid);
  Wiped<64> digest;
  h.Final(digest.b);
  crypto_core_ristretto255_from_hash(g.data(), digest.data());
}

// Whether `received` is the tag of the transcript under `key`. The
// expected tag proves the code as well as the received one would, so it
// is made in a wiped buffer, never in a string.
bool checkTag(std::span<const uint8_t, 32> key, const std::string& transcript, std::string_view received) {
  if (received.size() != 32) return false;
  Wiped<32> expected;
  HmacSha256(std::span<const uint8_t>(key)).Update(transcript).Final(expected.b);
  // sodium_memcmp ORs the differences of every byte, with no early exit.
  return sodium_memcmp(received.data(), expected.data(), 32) == 0;
}

}  // namespace

const base::Error& ErrAuth() {
  static const base::Error err("senha incorreta");
  return err;
}

std::string NewSid() {
  Init();
  std::string sid(16, '\0');
  randombytes_buf(sid.data(), sid.size());  // a failing source ends the process
  return sid;
}

std::string generator(std::string_view id, std::string_view password, std::string_view sid) {
  Wiped<kPointSize> g;
  generatorInto(g, id, password, sid);
  return asString(g.b);
}

Party newPartyFromRandom(std::string_view id, std::string_view password, std::string_view sid,
                         std::span<const uint8_t, 64> random) {
  Init();
  Party p;
  p.sid_ = std::string(sid);
  crypto_core_ristretto255_scalar_reduce(p.scalar_.data(), random.data());
  Wiped<kPointSize> g;
  generatorInto(g, id, password, sid);
  std::array<uint8_t, kPointSize> y{};
  // Fails only for the zero scalar, leaving y as the identity's encoding.
  if (crypto_scalarmult_ristretto255(y.data(), p.scalar_.data(), g.data()) != 0) y.fill(0);
  p.Y_ = asString(y);
  return p;
}

Party NewParty(std::string_view id, std::string_view password, std::string_view sid) {
  Init();
  Wiped<64> random;
  for (;;) {
    randombytes_buf(random.data(), 64);  // a failing source ends the process
    Party p = newPartyFromRandom(id, password, sid, random.b);
    // A zero scalar (chance 2^-252) would make a party nobody accepts.
    if (!sodium_is_zero(u8(p.Y()), kPointSize)) return p;
  }
}

Party::~Party() { sodium_memzero(scalar_.data(), scalar_.size()); }

base::Result<Keys> Party::Finish(std::string_view peerY, std::string_view agentY,
                                 std::string_view viewerY) const {
  Init();
  // Every refusal comes before any key is derived, and looks the same.
  if (peerY.size() != kPointSize) return ErrAuth();
  // is_valid_point accepts the identity (it decodes), so that is refused apart.
  if (crypto_core_ristretto255_is_valid_point(u8(peerY)) != 1) return ErrAuth();
  if (sodium_is_zero(u8(peerY), kPointSize)) return ErrAuth();
  Wiped<kPointSize> k;
  // Non-zero also when the shared point is the identity.
  if (crypto_scalarmult_ristretto255(k.data(), scalar_.data(), u8(peerY)) != 0) return ErrAuth();

  Keys keys;
  keys.transcript.reserve(kLabel.size() + sid_.size() + agentY.size() + viewerY.size());
  keys.transcript.append(kLabel).append(sid_).append(agentY).append(viewerY);

  Wiped<64> isk;
  Sha512().Update(std::string_view("ISK")).Update(keys.transcript).Update(k.b).Final(isk.b);
  keys.a2v = deriveKey(isk.b, "a2v");
  keys.v2a = deriveKey(isk.b, "v2a");
  keys.confirmA = deriveKey(isk.b, "confirm-a");
  keys.confirmV = deriveKey(isk.b, "confirm-v");
  return keys;
}

Keys::~Keys() {
  sodium_memzero(a2v.data(), a2v.size());
  sodium_memzero(v2a.data(), v2a.size());
  sodium_memzero(confirmA.data(), confirmA.size());
  sodium_memzero(confirmV.data(), confirmV.size());
}

std::string Keys::tag(std::span<const uint8_t, 32> key) const {
  return asString(HmacSha256(std::span<const uint8_t>(key)).Update(transcript).Final());
}

std::string Keys::ConfirmAgent() const { return tag(confirmA); }
std::string Keys::ConfirmViewer() const { return tag(confirmV); }

bool Keys::CheckViewer(std::string_view received) const { return checkTag(confirmV, transcript, received); }

bool Keys::CheckAgent(std::string_view received) const { return checkTag(confirmA, transcript, received); }

Channel Keys::AgentChannel() const {
  return newChannel(a2v, v2a, kAgentToViewer, kViewerToAgent);
}

Channel Keys::ViewerChannel() const {
  return newChannel(v2a, a2v, kViewerToAgent, kAgentToViewer);
}

}  // namespace secure
