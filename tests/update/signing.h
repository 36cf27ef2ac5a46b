#pragma once

#include <sodium.h>

#include <string>

#include "base/base64.h"
#include "base/hex.h"
#include "update/manifest.h"
#include "wire/json.h"

// Manifests signed here with the test key of the manifest fixture (its
// seed is SHA-256 of "manifest test key"); the program only verifies.
namespace updatetest {

struct TestKey {
  unsigned char pk[crypto_sign_PUBLICKEYBYTES];
  unsigned char sk[crypto_sign_SECRETKEYBYTES];

  std::string publicBase64() const {
    return base::base64Encode(std::string_view(reinterpret_cast<const char*>(pk), sizeof pk));
  }
};

inline TestKey makeKey(const std::string& seedHex) {
  TestKey k;
  const std::string seed = base::hexDecode(seedHex).value();
  crypto_sign_seed_keypair(k.pk, k.sk, reinterpret_cast<const unsigned char*>(seed.data()));
  return k;
}

inline const TestKey& fixtureKey() {
  static const TestKey k = makeKey("115e01bec42a67d152f226fefe4cca2769b14fd7a063c829205e2c221d836f58");
  return k;
}

inline std::string sign(std::string_view message, const TestKey& key = fixtureKey()) {
  unsigned char sig[crypto_sign_BYTES];
  crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(message.data()), message.size(), key.sk);
  return base::base64Encode(std::string_view(reinterpret_cast<const char*>(sig), sizeof sig));
}

// The 256-byte payload of the fixture: "MZ" and then byte i = i.
inline std::string payload() {
  std::string p(256, '\0');
  for (int i = 0; i < 256; ++i) p[static_cast<size_t>(i)] = static_cast<char>(i);
  p[0] = 'M';
  p[1] = 'Z';
  return p;
}

// A manifest for the payload at `url`, signed.
inline update::Manifest signedManifest(const std::string& version, const std::string& url,
                                       const TestKey& key = fixtureKey()) {
  update::Manifest m;
  m.Version = version;
  m.SHA256 = "e8b1396eb589c399836761dc05a134ab57b27fb319a366d619b05578d2697b78";
  m.Size = 256;
  m.Url = url;
  m.Sig = sign(m.Signed(), key);
  return m;
}

inline std::string toJson(const update::Manifest& m) {
  wire::ObjectWriter w;
  w.text("version", m.Version);
  w.text("sha256", m.SHA256);
  w.int64("size", m.Size);
  w.text("url", m.Url);
  w.text("sig", m.Sig);
  return w.finish();
}

}  // namespace updatetest
