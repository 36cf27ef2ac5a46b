// An update manifest as the download site serves it: decoded with and
// without trailing bytes, then verified against a fixed key and checked
// against a short stream. No decoded manifest may verify under the fixed
// key.

#include <string>

#include "fuzz_check.h"
#include "update/manifest.h"

namespace {

// RFC 8032's first test key: valid, and no input can carry a signature
// of a manifest made with it.
constexpr std::string_view kKey = "11qYAYKxCrfVS/7TyWQHOg7hcvPapiMlrwIaaPcHURo=";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view json = fuzz::bytes(data, size);
  for (bool trailing : {false, true}) {
    Result<update::Manifest> m = update::ReadManifest(json, trailing);
    if (!m.ok()) continue;
    FUZZ_CHECK(!m->Verify(kKey));
    (void)m->Signed();
    update::MemoryReader stream(json);
    Status st = m->Check(stream, kKey);
    FUZZ_CHECK(!st.ok() && st.error().message() == "assinatura do manifesto inválida");
  }
  // The same bytes read as a key, a message and a signature.
  const size_t third = size / 3;
  (void)update::VerifySignature(json.substr(0, third), json.substr(third, third), json.substr(2 * third));
  return 0;
}
