#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"

// The signed announcement of a release: what the new executable is (its
// version, size and SHA-256 digest) and where it is, with the maker's
// Ed25519 signature over those four facts.
namespace update {

// The first line of every signed message; it keeps a signature made for
// anything else from passing as a manifest's.
inline constexpr std::string_view kSignedLabel = "morvath-remote-update-v1";

// A byte stream read front to back: a downloaded executable on disk or, in
// tests, a buffer. Read fills up to out.size() bytes and returns how many;
// 0 only at the end of the stream. An error ends the reading.
class ByteReader {
 public:
  virtual ~ByteReader() = default;
  virtual Result<size_t> Read(std::span<char> out) = 0;
};

// Reads bytes held in memory; the bytes must outlive the reader.
class MemoryReader final : public ByteReader {
 public:
  explicit MemoryReader(std::string_view bytes) : rest_(bytes) {}
  Result<size_t> Read(std::span<char> out) override;

 private:
  std::string_view rest_;
};

// Reads a file (UTF-8 path). Errors: "abrir <path>: <cause>" and
// "ler <path>: <cause>".
class FileReader final : public ByteReader {
 public:
  static Result<std::unique_ptr<FileReader>> Open(const std::string& path);
  ~FileReader() override;
  FileReader(const FileReader&) = delete;
  FileReader& operator=(const FileReader&) = delete;
  Result<size_t> Read(std::span<char> out) override;

 private:
  FileReader(std::FILE* file, std::string path) : file_(file), path_(std::move(path)) {}
  std::FILE* file_;
  std::string path_;
};

// Plain Ed25519 (RFC 8032: no context, no pre-hashing): whether `signature`
// (64 raw bytes) signs `message` under `publicKey`, the 32-byte key as
// standard Base64 with any white space around it ignored. A key that does
// not decode or is not 32 bytes long, or a signature that is not 64 bytes
// long, gives false.
bool VerifySignature(std::string_view publicKey, std::string_view message, std::string_view signature);

struct Manifest {
  std::string Version;  // "version": dotted release version, "0.8.12"
  std::string SHA256;   // "sha256": 64 lower-case hexadecimal digits
  int64_t Size = 0;     // "size": exact byte count of the executable
  std::string Url;      // "url": absolute address of the executable
  std::string Sig;      // "sig": the 64-byte Ed25519 signature, standard Base64

  // The signed message: label, version, size, digest and address on five
  // lines joined by line feeds, none at the end. Sig is not part of it.
  std::string Signed() const;

  // Whether Sig, decoded from standard Base64, is a valid signature of
  // Signed() under `publicKey` (see VerifySignature). A Sig that does not
  // decode gives false.
  bool Verify(std::string_view publicKey) const;

  // Verify, then reads `stream` to its end or until Size + 1 bytes, hashing
  // them, and compares count and digest. Errors, in this order:
  // "assinatura do manifesto inválida"; the stream's own error, unchanged;
  // "tamanho <read>, esperado <Size>" (a longer stream reports Size + 1);
  // "SHA-256 não confere com o manifesto" (the digest compares with SHA256
  // exactly, so one written in capitals never matches).
  Status Check(ByteReader& stream, std::string_view publicKey) const;
};

// Reads a manifest from JSON by the shared object rules (keys matched
// exactly or else without regard to case, the later key winning, unknown
// keys ignored, null leaving a field empty; "size" only as an integer
// literal in the signed 64-bit range). With allowTrailing the first value
// is read and whatever follows it ignored. Errors are the JSON reader's.
Result<Manifest> ReadManifest(std::string_view json, bool allowTrailing = false);

}  // namespace update
