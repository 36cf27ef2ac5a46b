/*
 * Seals and opens messages with AES-256-GCM through OpenSSL's EVP interface. The constructor keys
 * one context for each direction; every message then sets its nonce, feeds the additional data,
 * feeds the text and finishes with the tag, in that order. Library failures end the process
 * through providerFailed, while a refusal by the final tag check comes back from open as false.
 * Each call changes its context, so two seals or two opens on one object must not overlap.
 */
#include "secure/aead.h"

#include <openssl/evp.h>

#include <climits>
#include <cstring>

#include "base/log.h"

namespace secure {
namespace {

[[noreturn]] void providerFailed(const char* step) {
  base::fatalf("AES-GCM (OpenSSL): %s falhou", step);
}

struct CtxFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using CtxPtr = std::unique_ptr<EVP_CIPHER_CTX, CtxFree>;

// EVP lengths are ints; frames never come near that, but a size_t never
// silently wraps here.
void update(EVP_CIPHER_CTX* ctx, bool encrypt, const uint8_t* in, size_t n, uint8_t* out) {
  // An empty input makes no EVP call at all, so the null pointer of an empty span never gets
  // there.
  while (n > 0) {
    // 3,000,000,000 bytes go as two chunks of 1,073,741,823 and one of 852,516,354; GCM carries
    // its state across calls, so the split does not change the result.
    int chunk = n > static_cast<size_t>(INT_MAX / 2) ? INT_MAX / 2 : static_cast<int>(n);
    int written = 0;
    int ok = encrypt ? EVP_EncryptUpdate(ctx, out, &written, in, chunk)
                     : EVP_DecryptUpdate(ctx, out, &written, in, chunk);
    // GCM holds no partial block back, so each call must write exactly as many bytes as it took.
    if (ok != 1 || written != chunk) providerFailed("update");
    in += chunk;
    if (out != nullptr) out += chunk;
    n -= static_cast<size_t>(chunk);
  }
}

void updateAad(EVP_CIPHER_CTX* ctx, bool encrypt, std::span<const uint8_t> aad) {
  if (aad.empty()) return;
  int written = 0;
  // A null output marks the bytes as additional data: they enter the tag but produce no
  // ciphertext.
  int ok = encrypt ? EVP_EncryptUpdate(ctx, nullptr, &written, aad.data(), static_cast<int>(aad.size()))
                   : EVP_DecryptUpdate(ctx, nullptr, &written, aad.data(), static_cast<int>(aad.size()));
  if (ok != 1) providerFailed("aad");
}

CtxPtr newContext(bool encrypt, const uint8_t* key) {
  CtxPtr ctx(EVP_CIPHER_CTX_new());
  if (!ctx) providerFailed("EVP_CIPHER_CTX_new");
  int ok = encrypt ? EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key, nullptr)
                   : EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key, nullptr);
  if (ok != 1) providerFailed("init");
  // 12 bytes is GCM's default IV length; stated so nothing depends on it.
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, Aead::kNonceSize, nullptr) != 1) {
    providerFailed("ivlen");
  }
  return ctx;
}

}  // namespace

// Two contexts, each keyed once: re-initialising with only a new IV keeps the
// expanded key, so a frame costs no key schedule.
struct Aead::Impl {
  CtxPtr enc;
  CtxPtr dec;
};

Aead::Aead(std::span<const uint8_t, kKeySize> key) : impl_(std::make_unique<Impl>()) {
  impl_->enc = newContext(true, key.data());
  impl_->dec = newContext(false, key.data());
}

Aead::~Aead() = default;
Aead::Aead(Aead&&) noexcept = default;
Aead& Aead::operator=(Aead&&) noexcept = default;

void Aead::seal(const uint8_t* nonce, std::span<const uint8_t> aad, std::span<const uint8_t> head,
                std::span<const uint8_t> body, uint8_t* out, uint8_t* tag) {
  EVP_CIPHER_CTX* ctx = impl_->enc.get();
  // Null cipher and key keep those set by newContext; the nonce starts a new message.
  if (EVP_EncryptInit_ex(ctx, nullptr, nullptr, nullptr, nonce) != 1) providerFailed("nonce");
  updateAad(ctx, true, aad);
  // Head and body form one continuous message: a 1-byte head and a 10-byte body give the same 11
  // bytes as if joined beforehand.
  update(ctx, true, head.data(), head.size(), out);
  update(ctx, true, body.data(), body.size(), out + head.size());
  int written = 0;
  // Writes no bytes in GCM, but completes the tag that is read next.
  if (EVP_EncryptFinal_ex(ctx, out + head.size() + body.size(), &written) != 1 || written != 0) {
    providerFailed("final");
  }
  if (EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, kTagSize, tag) != 1) providerFailed("tag");
}

bool Aead::open(const uint8_t* nonce, std::span<const uint8_t> aad, const uint8_t* in, size_t n,
                const uint8_t* tag, uint8_t* out) {
  EVP_CIPHER_CTX* ctx = impl_->dec.get();
  if (EVP_DecryptInit_ex(ctx, nullptr, nullptr, nullptr, nonce) != 1) providerFailed("nonce");
  updateAad(ctx, false, aad);
  // The plaintext reaches `out` before the tag is checked, hence the wipe below on refusal.
  update(ctx, false, in, n, out);
  // The tag is only read by OpenSSL, whatever the missing const says.
  if (EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, kTagSize, const_cast<uint8_t*>(tag)) != 1) {
    providerFailed("tag");
  }
  int written = 0;
  if (EVP_DecryptFinal_ex(ctx, out + n, &written) != 1) {
    if (n > 0) std::memset(out, 0, n);
    return false;
  }
  return true;
}

}  // namespace secure
