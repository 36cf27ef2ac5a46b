#include "secure/aead.h"

#include <windows.h>
#include <bcrypt.h>

#include <climits>
#include <cstring>

#include "base/log.h"

namespace secure {
namespace {

[[noreturn]] void providerFailed(const char* step, NTSTATUS status) {
  base::fatalf("AES-GCM (CNG): %s falhou (0x%08lx)", step, static_cast<unsigned long>(status));
}

// One AES provider in GCM mode for the whole process. CNG algorithm handles
// may be shared between threads; keys made from it are per channel.
BCRYPT_ALG_HANDLE gcmProvider() {
  static BCRYPT_ALG_HANDLE alg = [] {
    BCRYPT_ALG_HANDLE h = nullptr;
    NTSTATUS st = BCryptOpenAlgorithmProvider(&h, BCRYPT_AES_ALGORITHM, nullptr, 0);
    if (!BCRYPT_SUCCESS(st)) providerFailed("BCryptOpenAlgorithmProvider", st);
    st = BCryptSetProperty(h, BCRYPT_CHAINING_MODE,
                           reinterpret_cast<PUCHAR>(const_cast<wchar_t*>(BCRYPT_CHAIN_MODE_GCM)),
                           sizeof(BCRYPT_CHAIN_MODE_GCM), 0);
    if (!BCRYPT_SUCCESS(st)) providerFailed("BCRYPT_CHAIN_MODE_GCM", st);
    return h;
  }();
  return alg;
}

ULONG checkedLength(size_t n) {
  if (n > ULONG_MAX) base::fatalLine("AES-GCM (CNG): mensagem grande demais");
  return static_cast<ULONG>(n);
}

BCRYPT_AUTHENTICATED_CIPHER_MODE_INFO modeInfo(const uint8_t* nonce, std::span<const uint8_t> aad,
                                               uint8_t* tag) {
  BCRYPT_AUTHENTICATED_CIPHER_MODE_INFO info;
  BCRYPT_INIT_AUTH_MODE_INFO(info);
  info.pbNonce = const_cast<PUCHAR>(nonce);
  info.cbNonce = Aead::kNonceSize;
  info.pbAuthData = aad.empty() ? nullptr : const_cast<PUCHAR>(aad.data());
  info.cbAuthData = checkedLength(aad.size());
  info.pbTag = tag;
  info.cbTag = Aead::kTagSize;
  return info;
}

}  // namespace

// The key handle keeps the expanded key: a frame costs no key schedule.
// CNG allocates and wipes the key object itself.
struct Aead::Impl {
  BCRYPT_KEY_HANDLE key = nullptr;
  ~Impl() {
    if (key != nullptr) BCryptDestroyKey(key);
  }
};

Aead::Aead(std::span<const uint8_t, kKeySize> key) : impl_(std::make_unique<Impl>()) {
  NTSTATUS st = BCryptGenerateSymmetricKey(gcmProvider(), &impl_->key, nullptr, 0,
                                           const_cast<PUCHAR>(key.data()), kKeySize, 0);
  if (!BCRYPT_SUCCESS(st)) providerFailed("BCryptGenerateSymmetricKey", st);
}

Aead::~Aead() = default;
Aead::Aead(Aead&&) noexcept = default;
Aead& Aead::operator=(Aead&&) noexcept = default;

void Aead::seal(const uint8_t* nonce, std::span<const uint8_t> aad, std::span<const uint8_t> head,
                std::span<const uint8_t> body, uint8_t* out, uint8_t* tag) {
  // CNG takes one contiguous plaintext: lay it out in `out` and encrypt in
  // place. The body is already there when the caller sealed in place.
  uint8_t* bodyOut = out + head.size();
  if (!body.empty() && body.data() != bodyOut) std::memmove(bodyOut, body.data(), body.size());
  if (!head.empty()) std::memcpy(out, head.data(), head.size());
  ULONG n = checkedLength(head.size() + body.size());

  BCRYPT_AUTHENTICATED_CIPHER_MODE_INFO info = modeInfo(nonce, aad, tag);
  ULONG written = 0;
  uint8_t none[1] = {0};  // see open()
  NTSTATUS st = BCryptEncrypt(impl_->key, n == 0 ? none : out, n, &info, nullptr, 0,
                              n == 0 ? none : out, n, &written, 0);
  if (!BCRYPT_SUCCESS(st) || written != n) providerFailed("BCryptEncrypt", st);
}

bool Aead::open(const uint8_t* nonce, std::span<const uint8_t> aad, const uint8_t* in, size_t n,
                const uint8_t* tag, uint8_t* out) {
  ULONG len = checkedLength(n);
  BCRYPT_AUTHENTICATED_CIPHER_MODE_INFO info = modeInfo(nonce, aad, const_cast<uint8_t*>(tag));
  ULONG written = 0;
  // Never a null buffer, even for an empty message: a null output asks CNG
  // only for the output size, and Wine then reports success unchecked.
  uint8_t none[1] = {0};
  NTSTATUS st = BCryptDecrypt(impl_->key, len == 0 ? none : const_cast<PUCHAR>(in), len, &info,
                              nullptr, 0, len == 0 ? none : out, len, &written, 0);
  // STATUS_AUTH_TAG_MISMATCH is the usual answer to a forged frame; any
  // other refusal of peer data is treated alike, never as a reason to stop.
  if (!BCRYPT_SUCCESS(st) || written != len) {
    if (n > 0) std::memset(out, 0, n);
    return false;
  }
  return true;
}

}  // namespace secure
