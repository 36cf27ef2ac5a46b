/*
 * Turns a kind byte and a payload into a numbered, encrypted frame, and back. Both sealing paths
 * take the next outgoing counter, write it in clear at the front and derive the nonce from those
 * bytes; Open compares the same bytes with its own incoming counter before decrypting. The two
 * ends therefore stay in step only while every sealed frame arrives, once and in order.
 */
#include "secure/channel.h"

#include <cstring>

#include "base/log.h"

namespace secure {
namespace {

constexpr size_t kCounterSize = 8;

void putCounter(uint64_t ctr, uint8_t* dst) {
  // Fills from the last byte backwards, so 258 is stored as six zero bytes, then 1, then 2.
  for (int i = 7; i >= 0; --i) {
    dst[i] = static_cast<uint8_t>(ctr);
    ctr >>= 8;
  }
}

uint64_t getCounter(const uint8_t* src) {
  uint64_t ctr = 0;
  for (int i = 0; i < 8; ++i) ctr = (ctr << 8) | src[i];
  return ctr;
}

// 4 zero bytes, then the 8 counter bytes exactly as they travel.
std::array<uint8_t, Aead::kNonceSize> nonceFrom(const uint8_t* counterBytes) {
  std::array<uint8_t, Aead::kNonceSize> nonce{};
  std::memcpy(nonce.data() + 4, counterBytes, kCounterSize);
  return nonce;
}

uint8_t* bytes(std::string& s) { return reinterpret_cast<uint8_t*>(s.data()); }

}  // namespace

const base::Error& ErrOrder() {
  static const base::Error err("mensagem fora de ordem ou adulterada");
  return err;
}

Channel::Channel(std::span<const uint8_t, 32> outKey, std::span<const uint8_t, 32> inKey,
                 uint8_t outDir, uint8_t inDir)
    : out_(outKey), in_(inKey), outDir_(outDir), inDir_(inDir) {}

Channel newChannel(std::span<const uint8_t, 32> outKey, std::span<const uint8_t, 32> inKey,
                   uint8_t outDir, uint8_t inDir) {
  return Channel(outKey, inKey, outDir, inDir);
}

void Channel::Seal(uint8_t kind, std::string_view payload, std::string& out) {
  // The counter is taken first, so no two frames can ever share a nonce.
  const uint64_t ctr = outCtr_++;
  // For a 10-byte payload the frame has 35 bytes: counter at 0-7, kind at 8, payload at 9-18, tag
  // at 19-34.
  out.resize(payload.size() + kOverhead);
  uint8_t* f = bytes(out);
  putCounter(ctr, f);
  const auto nonce = nonceFrom(f);
  const uint8_t aad[1] = {outDir_};
  const uint8_t head[1] = {kind};
  out_.seal(nonce.data(), aad, head,
            std::span(reinterpret_cast<const uint8_t*>(payload.data()), payload.size()),
            f + kCounterSize, f + kCounterSize + 1 + payload.size());
}

std::string Channel::Seal(uint8_t kind, std::string_view payload) {
  std::string out;
  Seal(kind, payload, out);
  return out;
}

// The returned pointer leads into the string's own buffer, so `frame` must not be resized or
// reassigned before the payload is written.
uint8_t* Channel::PrepareFrame(std::string& frame, uint8_t kind, size_t capacity) {
  frame.resize(capacity + kOverhead);
  frame[kCounterSize] = static_cast<char>(kind);
  return bytes(frame) + kCounterSize + 1;
}

void Channel::SealPrepared(std::string& frame, size_t n) {
  if (frame.size() < n + kOverhead) {
    // Only a caller that skipped PrepareFrame gets here; sealing a frame
    // whose payload was never written would send garbage to the viewer.
    base::fatalLine("SealPrepared: quadro menor que a carga");
  }
  const uint64_t ctr = outCtr_++;
  // Prepared for 100 bytes with 40 written, the frame shrinks from 125 to 65 bytes and the tag
  // starts at offset 49, right after the payload.
  frame.resize(n + kOverhead);
  uint8_t* f = bytes(frame);
  putCounter(ctr, f);
  const auto nonce = nonceFrom(f);
  const uint8_t aad[1] = {outDir_};
  uint8_t* plain = f + kCounterSize;  // kind ‖ payload, encrypted in place
  // The head is empty because the kind already sits before the payload; the bytes match what Seal
  // produces for the same counter.
  out_.seal(nonce.data(), aad, {}, std::span<const uint8_t>(plain, 1 + n), plain, plain + 1 + n);
}

base::Status Channel::Open(std::string_view frame, uint8_t& kind, std::string& payload) {
  payload.clear();
  if (frame.size() < kOverhead) return ErrOrder();
  const auto* f = reinterpret_cast<const uint8_t*>(frame.data());
  // A mismatch is refused before any decryption, and the nonce below is thus built from the
  // expected counter.
  if (getCounter(f) != inCtr_) return ErrOrder();

  const auto nonce = nonceFrom(f);
  const uint8_t aad[1] = {inDir_};
  const size_t n = frame.size() - kCounterSize - Aead::kTagSize;  // kind ‖ payload, >= 1
  payload.resize(n);
  if (!in_.open(nonce.data(), aad, f + kCounterSize, n, f + kCounterSize + n, bytes(payload))) {
    payload.clear();
    return ErrOrder();
  }
  // Advances only after authentication, so a forged frame does not make the genuine one with that
  // counter unacceptable.
  ++inCtr_;
  kind = static_cast<uint8_t>(payload[0]);
  // The kind was decrypted along with the payload; a 25-byte frame leaves an empty payload here.
  payload.erase(0, 1);
  return {};
}

base::Result<Channel::Opened> Channel::Open(std::string_view frame) {
  Opened o;
  if (base::Status st = Open(frame, o.kind, o.payload); !st.ok()) return st.error();
  return o;
}

}  // namespace secure
