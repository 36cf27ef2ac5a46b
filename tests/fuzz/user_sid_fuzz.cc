// The user SID that goes into the data folder's descriptor comes from a
// token, but the descriptor is text: whatever is accepted must not be able
// to close the user's entry early or add entries of its own.

#include <string>

#include "agent/install/folder_acl.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view sid = fuzz::bytes(data, size);
  const std::string base = agent::dataDirSddl("");
  const std::string sddl = agent::dataDirSddl(sid);
  if (!agent::validUserSid(sid)) {
    FUZZ_CHECK(sddl == base);
    return 0;
  }
  FUZZ_CHECK(sid.size() <= 184);
  FUZZ_CHECK(sid.find_first_not_of("S0123456789-") == std::string_view::npos);
  FUZZ_CHECK(sid.find("--") == std::string_view::npos && sid.back() != '-');
  // One entry more than the base, ending with the SID itself.
  FUZZ_CHECK(sddl.starts_with(base) && sddl.ends_with(std::string(sid) + ")"));
  FUZZ_CHECK(sddl.find('(', base.size() + 1) == std::string::npos);
  return 0;
}
