#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include <sodium.h>

namespace secure {

// Streaming SHA-512, SHA-256 (FIPS 180-4) and HMAC-SHA-256 (RFC 2104) over
// libsodium. Inputs are fed without any length or separator; the caller
// decides the framing. The state is wiped when the object goes away, since
// it may hold secret input (the key agreement hashes its shared point).
class Sha512 {
 public:
  Sha512() { crypto_hash_sha512_init(&st_); }
  ~Sha512() { sodium_memzero(&st_, sizeof st_); }
  Sha512(const Sha512&) = delete;
  Sha512& operator=(const Sha512&) = delete;

  Sha512& Update(std::span<const uint8_t> data) {
    crypto_hash_sha512_update(&st_, data.data(), data.size());
    return *this;
  }
  Sha512& Update(std::string_view data) {
    crypto_hash_sha512_update(&st_, reinterpret_cast<const uint8_t*>(data.data()), data.size());
    return *this;
  }
  std::array<uint8_t, 64> Final() {
    std::array<uint8_t, 64> out;
    crypto_hash_sha512_final(&st_, out.data());
    return out;
  }
  // Into the caller's buffer, for a digest that must be wiped: a returned
  // array leaves a copy on the stack.
  void Final(std::span<uint8_t, 64> out) { crypto_hash_sha512_final(&st_, out.data()); }

 private:
  crypto_hash_sha512_state st_;
};

class Sha256 {
 public:
  Sha256() { crypto_hash_sha256_init(&st_); }
  ~Sha256() { sodium_memzero(&st_, sizeof st_); }
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  Sha256& Update(std::span<const uint8_t> data) {
    crypto_hash_sha256_update(&st_, data.data(), data.size());
    return *this;
  }
  Sha256& Update(std::string_view data) {
    crypto_hash_sha256_update(&st_, reinterpret_cast<const uint8_t*>(data.data()), data.size());
    return *this;
  }
  std::array<uint8_t, 32> Final() {
    std::array<uint8_t, 32> out;
    crypto_hash_sha256_final(&st_, out.data());
    return out;
  }

 private:
  crypto_hash_sha256_state st_;
};

// Keys of any length: longer than a block are hashed first, as RFC 2104 says.
class HmacSha256 {
 public:
  explicit HmacSha256(std::span<const uint8_t> key) {
    crypto_auth_hmacsha256_init(&st_, key.data(), key.size());
  }
  explicit HmacSha256(std::string_view key)
      : HmacSha256(std::span(reinterpret_cast<const uint8_t*>(key.data()), key.size())) {}
  ~HmacSha256() { sodium_memzero(&st_, sizeof st_); }
  HmacSha256(const HmacSha256&) = delete;
  HmacSha256& operator=(const HmacSha256&) = delete;

  HmacSha256& Update(std::span<const uint8_t> data) {
    crypto_auth_hmacsha256_update(&st_, data.data(), data.size());
    return *this;
  }
  HmacSha256& Update(std::string_view data) {
    crypto_auth_hmacsha256_update(&st_, reinterpret_cast<const uint8_t*>(data.data()), data.size());
    return *this;
  }
  std::array<uint8_t, 32> Final() {
    std::array<uint8_t, 32> out;
    crypto_auth_hmacsha256_final(&st_, out.data());
    return out;
  }
  void Final(std::span<uint8_t, 32> out) { crypto_auth_hmacsha256_final(&st_, out.data()); }

 private:
  crypto_auth_hmacsha256_state st_;
};

}  // namespace secure
