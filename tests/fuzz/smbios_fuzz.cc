// An SMBIOS structure table as the firmware hands it over: any bytes.

#include "agent/machine/fingerprint.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto ids = agent::parseSMBIOS(fuzz::bytes(data, size));
  for (const auto& [kind, value] : ids) {
    FUZZ_CHECK(kind == "uuid" || kind == "sistema" || kind == "placa");
    (void)agent::fpPart(kind, value);
  }
  return 0;
}
