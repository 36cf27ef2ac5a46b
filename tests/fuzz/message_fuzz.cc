// One relay text frame through the message decoder. Whatever it accepts
// must come back unchanged from its own encoding, since the agent forwards
// and stores what it decoded.

#include "fuzz_check.h"
#include "wire/message.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text = fuzz::bytes(data, size);
  Result<wire::Message> m = wire::fromJson(text);
  if (m.ok()) {
    Result<wire::Message> again = wire::fromJson(wire::toJson(*m));
    FUZZ_CHECK(again.ok());
    FUZZ_CHECK(*again == *m);
  }
  Result<wire::Message> prefix = wire::fromJsonPrefix(text);
  // A whole object is also a valid prefix of itself.
  if (m.ok()) FUZZ_CHECK(prefix.ok() && *prefix == *m);
  return 0;
}
