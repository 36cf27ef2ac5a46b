// An update manifest as the download site serves it: decoded with and
// without trailing bytes, verified with the test fixture's key and checked
// against the fixture's executable. Only a manifest signed with that key,
// naming exactly that executable, may pass; nothing else gets past the
// signature.

#include <string>

#include "base/base64.h"
#include "fuzz_check.h"
#include "update/manifest.h"

namespace {

// tests/fixtures/manifest.json: the test signing key and its payload (256
// bytes, byte i is i but for "MZ" in front).
constexpr std::string_view kKey = "M8H6Byuh2D2EkmD5phB21jSmqiO4olXtedjTgfw1G20=";
constexpr std::string_view kPayloadDigest = "e8b1396eb589c399836761dc05a134ab57b27fb319a366d619b05578d2697b78";

const std::string& payload() {
  static const std::string p = [] {
    std::string s(256, '\0');
    for (size_t i = 0; i < s.size(); ++i) s[i] = static_cast<char>(i);
    s[0] = 'M';
    s[1] = 'Z';
    return s;
  }();
  return p;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view json = fuzz::bytes(data, size);
  for (bool trailing : {false, true}) {
    Result<update::Manifest> m = update::ReadManifest(json, trailing);
    if (!m.ok()) continue;
    const bool verified = m->Verify(kKey);
    (void)m->Signed();
    update::MemoryReader stream(payload());
    Status st = m->Check(stream, kKey);
    if (!verified) FUZZ_CHECK(!st.ok() && st.error().message() == "assinatura do manifesto inválida");
    if (st.ok()) FUZZ_CHECK(verified && m->Size == 256 && m->SHA256 == kPayloadDigest);
  }
  // The same bytes read as a key, a message and a signature.
  const size_t third = size / 3;
  (void)update::VerifySignature(json.substr(0, third), json.substr(third, third), json.substr(2 * third));
  return 0;
}
