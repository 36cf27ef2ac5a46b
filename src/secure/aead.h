#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace secure {

// AES-256-GCM with a 12-byte nonce and a 16-byte tag, the only parameters
// the sealed channel uses. The key schedule is done once, at construction,
// and reused for every message: frames arrive at 15 per second and more.
//
// One implementation per platform: OpenSSL EVP on Linux (aead_openssl.cc),
// CNG's GCM chaining mode on Windows (aead_cng.cc). Both are
// hardware-accelerated where the CPU allows and fall back to software.
//
// An instance is used by one thread at a time. Failures of the crypto
// provider itself (out of memory, a broken installation) end the process:
// sealing has no error path, and a channel that cannot seal is useless.
class Aead {
 public:
  static constexpr size_t kKeySize = 32;
  static constexpr size_t kNonceSize = 12;
  static constexpr size_t kTagSize = 16;

  explicit Aead(std::span<const uint8_t, kKeySize> key);
  ~Aead();
  Aead(Aead&&) noexcept;
  Aead& operator=(Aead&&) noexcept;
  Aead(const Aead&) = delete;
  Aead& operator=(const Aead&) = delete;

  // Encrypts the plaintext head ‖ body into `out` (head.size() + body.size()
  // bytes) and writes the tag to `tag`. The two-part plaintext lets a caller
  // put a prefix byte in front of a large payload without first copying the
  // payload next to it. `body` may be exactly `out + head.size()` (in place);
  // any other overlap is not allowed.
  void seal(const uint8_t* nonce, std::span<const uint8_t> aad,
            std::span<const uint8_t> head, std::span<const uint8_t> body,
            uint8_t* out, uint8_t* tag);

  // Decrypts n bytes of ciphertext into `out` (n bytes; may equal `in`) and
  // checks the tag. Returns false when authentication fails; `out` then holds
  // zeros, never unauthenticated plaintext.
  bool open(const uint8_t* nonce, std::span<const uint8_t> aad, const uint8_t* in,
            size_t n, const uint8_t* tag, uint8_t* out);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace secure
