#include "update/manifest.h"

#include <sodium.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "base/base64.h"
#include "base/hex.h"
#include "base/utf8.h"
#include "secure/hash.h"
#include "secure/init.h"
#include "wire/json.h"

namespace update {
namespace {

constexpr size_t kReadChunk = 64 * 1024;

std::string osError(int code) { return std::strerror(code); }

}  // namespace

Result<size_t> MemoryReader::Read(std::span<char> out) {
  const size_t n = std::min(out.size(), rest_.size());
  std::memcpy(out.data(), rest_.data(), n);
  rest_.remove_prefix(n);
  return n;
}

Result<std::unique_ptr<FileReader>> FileReader::Open(const std::string& path) {
#ifdef _WIN32
  // A narrow path is not taken as UTF-8 by default on Windows, so it is widened first.
  std::FILE* f = _wfopen(base::widen(path).c_str(), L"rb");
#else
  std::FILE* f = std::fopen(path.c_str(), "rb");
#endif
  if (f == nullptr) return Error("abrir " + path + ": " + osError(errno));
  return std::unique_ptr<FileReader>(new FileReader(f, path));
}

FileReader::~FileReader() { std::fclose(file_); }

Result<size_t> FileReader::Read(std::span<char> out) {
  const size_t n = std::fread(out.data(), 1, out.size(), file_);
  // Bytes read before a failure are handed over first; the error comes from a later call that gets
  // none.
  if (n == 0 && std::ferror(file_)) return Error("ler " + path_ + ": " + osError(errno));
  return n;
}

std::string Manifest::Signed() const {
  std::string m(kSignedLabel);
  m.append("\n").append(Version);
  m.append("\n").append(std::to_string(Size));
  m.append("\n").append(SHA256);
  m.append("\n").append(Url);
  return m;
}

bool VerifySignature(std::string_view publicKey, std::string_view message, std::string_view signature) {
  Result<std::string> key = base::base64Decode(base::trimSpace(publicKey));
  // libsodium takes bare pointers and reads fixed lengths from them, so both sizes must be settled
  // before the call.
  if (!key.ok() || key->size() != crypto_sign_PUBLICKEYBYTES || signature.size() != crypto_sign_BYTES) return false;
  secure::Init();
  // libsodium also refuses a non-canonical S and small-order points.
  return crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(signature.data()),
                                     reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                                     reinterpret_cast<const unsigned char*>(key->data())) == 0;
}

bool Manifest::Verify(std::string_view publicKey) const {
  Result<std::string> sig = base::base64Decode(Sig);
  return sig.ok() && VerifySignature(publicKey, Signed(), *sig);
}

Status Manifest::Check(ByteReader& stream, std::string_view publicKey) const {
  if (!Verify(publicKey)) return Error("assinatura do manifesto inválida");
  // One byte past Size is enough to tell a longer stream; counted without
  // overflow for any Size, a negative one included.
  const uint64_t limit = Size < 0 ? 0 : static_cast<uint64_t>(Size) + 1;
  secure::Sha256 hash;
  std::vector<char> chunk(kReadChunk);
  uint64_t count = 0;
  while (count < limit) {
    // With Size 5 the limit is 6, so the request is cut to 6 bytes and a stream of 8 stops at
    // count 6. A negative Size skips the loop and fails the size test below.
    const size_t want = static_cast<size_t>(std::min<uint64_t>(chunk.size(), limit - count));
    Result<size_t> n = stream.Read(std::span<char>(chunk.data(), want));
    if (!n.ok()) return n.error();
    if (*n == 0) break;
    hash.Update(std::string_view(chunk.data(), *n));
    count += *n;
  }
  if (Size < 0 || count != static_cast<uint64_t>(Size))
    return Error("tamanho " + std::to_string(count) + ", esperado " + std::to_string(Size));
  const auto digest = hash.Final();
  if (base::hexEncode(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size())) != SHA256)
    return Error("SHA-256 não confere com o manifesto");
  return {};
}

Result<Manifest> ReadManifest(std::string_view json, bool allowTrailing) {
  Result<wire::Json> value = wire::parseJsonObject(json, allowTrailing);
  if (!value.ok()) return value.error();
  Manifest m;
  wire::ObjectReader r;
  r.text("version", m.Version);
  r.text("sha256", m.SHA256);
  r.int64("size", m.Size);
  r.text("url", m.Url);
  r.text("sig", m.Sig);
  if (Status st = r.read(*value); !st.ok()) return st.error();
  return m;
}

}  // namespace update
