// The pending-update record is read by the service on every tick and by
// the watchdog, from a file in the update folder: whatever parses writes
// back as a record that parses to the same fields.

#include <string>

#include "agent/update/pending.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Result<agent::Pending> p = agent::parsePending(fuzz::bytes(data, size));
  if (!p.ok()) {
    FUZZ_CHECK(!p.error().message().empty());
    return 0;
  }
  Result<agent::Pending> back = agent::parsePending(agent::pendingJson(*p));
  FUZZ_CHECK(back.ok());
  FUZZ_CHECK(back->From == p->From && back->To == p->To);
  FUZZ_CHECK(back->At == p->At && back->Healthy == p->Healthy);
  return 0;
}
