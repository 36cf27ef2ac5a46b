// RFC 3339 times as peers write them: whatever parses writes back as a
// time that parses to the same instant.

#include <string>

#include "base/time.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Result<base::SystemTime> t = base::parseRfc3339(fuzz::bytes(data, size));
  if (!t.ok()) {
    FUZZ_CHECK(t.error().message() == "horário inválido");
    return 0;
  }
  const std::string utc = base::rfc3339Utc(*t);
  Result<base::SystemTime> back = base::parseRfc3339(utc);
  FUZZ_CHECK(back.ok());
  FUZZ_CHECK(*back == *t);
  (void)base::rfc3339(*t);
  return 0;
}
