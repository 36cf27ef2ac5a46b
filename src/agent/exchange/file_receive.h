#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"
#include "platform/file_transfer.h"

namespace platform {
class Environment;
class FileSystem;
}  // namespace platform

namespace agent {

// Largest file accepted, inclusive: 4 GiB.
inline constexpr uint64_t kFileSizeMax = 4294967296ull;

// The file being received: the `file` slot of the viewer state.
struct IncomingFile {
  std::unique_ptr<platform::NewFile> f;  // the partial file, write-only
  platform::FileSystem* files = nullptr;  // the agent's, where the partial file is deleted
  std::string tmp;                       // final + ".part"
  std::string final;                     // where the complete file goes
  std::string name;                      // the safe name that `final` was chosen from
  int64_t size = 0;                      // announced length
  int64_t got = 0;                       // bytes written so far (relay reader only)

  // Set under mu when the file is dropped. The partial file is then closed
  // and deleted when the last holder lets go: the dropping task once it
  // has released mu, or the reader after the frame it was writing. So the
  // disk is never touched under mu, and the handle never closed under a
  // write.
  std::atomic<bool> dropped{false};
  ~IncomingFile();
};

// Windows device names, which no stored file may be called: CON, PRN, AUX,
// NUL, COM1-9, LPT1-9, CONIN$, CONOUT$, and COM and LPT with ¹ ² ³.
bool isReservedName(std::string_view upperStem);

// The announced name made safe to store in the receive folder: last path
// element only, no characters Windows refuses or that cannot be seen,
// trimmed, at most 120 code points, never a device name ("arquivo" then).
std::string safeFileName(std::string_view name);

// The first of name, "stem (2).ext", "stem (3).ext", ... in `dir` under
// which neither the name nor the name with ".part" exists. Error "Não foi
// possível gravar o arquivo." when names cannot be tested.
Result<std::string> uniquePath(platform::FileSystem& files, const std::string& dir, const std::string& name);

// "Lumesdale" in "Downloads" of the user's home folder.
Result<std::string> defaultReceiveDir(platform::Environment& env);

// %USERPROFILE% on Windows, $HOME elsewhere, read from `env`. Error when
// unset or empty.
Result<std::string> defaultHomeDir(platform::Environment& env);

}  // namespace agent
