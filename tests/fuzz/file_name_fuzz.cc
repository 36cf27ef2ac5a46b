// An announced file name made safe, then given a free name in a receive
// folder that already holds the name, its partial file and a few numbered
// copies. The safe name is one plain element the folder can hold, and the
// free name is never one that is taken.

#include <string>

#include "agent/exchange/file_receive.h"
#include "base/ascii.h"
#include "base/path.h"
#include "base/utf8.h"
#include "fakes/fake_file_system.h"
#include "fuzz_check.h"
#include "platform/paths.h"

namespace {

constexpr const char* kDir = "/home/ana/Downloads/Lumesdale";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string name = agent::safeFileName(fuzz::bytes(data, size));
  FUZZ_CHECK(!name.empty());
  FUZZ_CHECK(base::isValidUtf8(name));
  // At most 120, but a device stem ("CON" and an extension of up to 117)
  // becomes "arquivo" and keeps the extension: up to 124.
  FUZZ_CHECK(base::countCodePoints(name) <= 124);
  FUZZ_CHECK(name != "." && name != "..");
  for (char c : name) FUZZ_CHECK(c != '/' && c != '\\' && c != '\0');
  FUZZ_CHECK(base::baseOf(name, platform::kPathStyle) == name);

  fakes::FakeFileSystem files;
  const std::string taken = platform::joinPath(kDir, name);
  files.writeFile(taken, "x");
  const size_t dot = name.rfind('.');
  const std::string stem = dot == std::string::npos ? name : name.substr(0, dot);
  const std::string ext = dot == std::string::npos ? "" : name.substr(dot);
  files.writeFile(platform::joinPath(kDir, stem + " (2)" + ext + ".part"), "x");
  files.makeFolder(platform::joinPath(kDir, stem + " (3)" + ext));
  Result<std::string> path = agent::uniquePath(files, kDir, name);
  FUZZ_CHECK(path.ok());
  FUZZ_CHECK(*path == platform::joinPath(kDir, stem + " (4)" + ext));
  FUZZ_CHECK(!files.exists(*path) && !files.exists(*path + ".part"));
  return 0;
}
