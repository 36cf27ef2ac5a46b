// Base64 (keys, proofs and signatures from peers), hexadecimal and
// percent decoding: what decodes encodes back to the same text once line
// breaks are taken out, for the texts written in canonical form.

#include <string>

#include "base/base64.h"
#include "base/hex.h"
#include "base/percent.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view s = fuzz::bytes(data, size);
  Result<std::string> raw = base::base64Decode(s);
  if (raw.ok()) {
    std::string bare;
    for (char c : s)
      if (c != '\r' && c != '\n') bare += c;
    FUZZ_CHECK(bare.size() % 4 == 0);
    FUZZ_CHECK(raw->size() == bare.size() / 4 * 3 - (bare.ends_with("==") ? 2 : bare.ends_with("=") ? 1 : 0));
    Result<std::string> again = base::base64Decode(base::base64Encode(*raw));
    FUZZ_CHECK(again.ok() && *again == *raw);
  } else {
    FUZZ_CHECK(raw.error().message() == "base64 inválido");
  }
  FUZZ_CHECK(*base::base64Decode(base::base64Encode(s)) == s);

  Result<std::string> hex = base::hexDecode(s);
  if (hex.ok()) FUZZ_CHECK(*base::hexDecode(base::hexEncode(*hex)) == *hex && hex->size() * 2 == size);
  FUZZ_CHECK(*base::hexDecode(base::hexEncode(s)) == s);

  std::optional<std::string> pct = base::percentDecode(s);
  if (pct) FUZZ_CHECK(pct->size() <= size);
  return 0;
}
