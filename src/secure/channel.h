#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"
#include "secure/aead.h"

namespace secure {

// "mensagem fora de ordem ou adulterada": the one error of Open.
const base::Error& ErrOrder();

// Direction bytes: authenticated as additional data, never carried.
inline constexpr uint8_t kAgentToViewer = 1;
inline constexpr uint8_t kViewerToAgent = 2;

// One admitted viewer's sealed channel. A frame is
//   counter (8 bytes, big-endian) ‖ AES-256-GCM(kind ‖ payload) ‖ tag (16)
// with nonce = 4 zero bytes ‖ counter and the sender's direction byte as the
// only additional data. A frame is payload + 25 bytes long.
//
// No lock of its own: Seal and SealPrepared touch only the outgoing half,
// Open only the incoming half, so one sender and one receiver may use a
// channel at the same time. Senders must be serialised, in the order their
// frames reach the connection (the agent seals under its write lock).
class Channel {
 public:
  static constexpr size_t kOverhead = 8 + 1 + Aead::kTagSize;  // 25

  Channel(std::span<const uint8_t, 32> outKey, std::span<const uint8_t, 32> inKey, uint8_t outDir,
          uint8_t inDir);
  Channel(Channel&&) noexcept = default;
  Channel& operator=(Channel&&) noexcept = default;
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;

  // Seals the next frame into `out`, which is sized once to payload + 25
  // bytes (a reused buffer keeps its capacity). `payload` must not point into
  // `out`. Sealing cannot fail.
  void Seal(uint8_t kind, std::string_view payload, std::string& out);
  std::string Seal(uint8_t kind, std::string_view payload);

  // For large payloads written straight into the frame (JPEG output):
  // PrepareFrame sizes `frame` for up to `capacity` payload bytes, stores the
  // kind and returns where the payload goes. It takes no counter, so it may
  // run outside the write lock. SealPrepared then takes the next counter,
  // trims the frame to the n payload bytes actually written (n <= capacity)
  // and encrypts in place.
  static uint8_t* PrepareFrame(std::string& frame, uint8_t kind, size_t capacity);
  void SealPrepared(std::string& frame, size_t n);

  // Opens the next frame. Only the exact next counter is accepted: no gaps,
  // no reordering, no replays. On any failure (short frame, wrong counter,
  // failed authentication) returns ErrOrder, leaves the counter unchanged
  // and `payload` empty. `payload` may be a reused buffer.
  base::Status Open(std::string_view frame, uint8_t& kind, std::string& payload);

  struct Opened {
    uint8_t kind = 0;
    std::string payload;
  };
  base::Result<Opened> Open(std::string_view frame);

  // Frames sealed and opened so far: the counters of the next frames.
  uint64_t outCtr() const { return outCtr_; }
  uint64_t inCtr() const { return inCtr_; }

 private:
  Aead out_;
  Aead in_;
  uint8_t outDir_;
  uint8_t inDir_;
  uint64_t outCtr_ = 0;
  uint64_t inCtr_ = 0;
};

// The channel with both counters at 0. The agent gets its own through
// Keys::AgentChannel, a viewer its mirror through Keys::ViewerChannel.
Channel newChannel(std::span<const uint8_t, 32> outKey, std::span<const uint8_t, 32> inKey,
                   uint8_t outDir, uint8_t inDir);

}  // namespace secure
