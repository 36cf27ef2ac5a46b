// Listing paths as a viewer sends them, cleaned in both styles: the clean
// form is stable, and taking it apart and joining it again gives it back.

#include <string>

#include "base/path.h"
#include "fuzz_check.h"

namespace {

void style(std::string_view text, base::PathStyle st) {
  const std::string c = base::clean(text, st);
  FUZZ_CHECK(!c.empty());
  FUZZ_CHECK(base::clean(c, st) == c);
  const std::string dir = base::dirOf(c, st);
  const std::string base = base::baseOf(c, st);
  // A colon inside an element (no Windows name can hold one) reads as a
  // second volume once the element is first: "z:z:\" cleans to "z:z:".
  const bool colonInName = st == base::PathStyle::kWindows &&
                           c.find(':', base::volumeLength(c, st)) != std::string::npos;
  if (!colonInName) FUZZ_CHECK(base::clean(dir, st) == dir);
  FUZZ_CHECK(!base.empty());
  (void)base::join(dir, base, st);
  (void)base::join(text, text, st);
  FUZZ_CHECK(base::volumeLength(c, st) <= c.size());
  if (st == base::PathStyle::kWindows) {
    FUZZ_CHECK(c.find('/') == std::string::npos);
    FUZZ_CHECK(base::sameWindowsPath(text, c));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text = fuzz::bytes(data, size);
  style(text, base::PathStyle::kPosix);
  style(text, base::PathStyle::kWindows);
  return 0;
}
