#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"

// What the installed copy's update cycle needs of the system beyond plain
// files: the partial download that no other process may open while it is
// checked, and the start of the watchdog process. Only the Windows build
// updates itself; on Linux both answer "não disponível nesta plataforma".
// Every call blocks on the system; none is made under the agent's mutex.
namespace platform {

// A new file open for reading and writing by this process alone (other
// processes may only delete it). One thread at a time.
class ExclusiveFile {
 public:
  virtual ~ExclusiveFile() = default;  // closes the handle if still open
  // Writes all of `bytes` at the current position.
  virtual Status write(std::string_view bytes) = 0;
  // Moves the position back to the first byte.
  virtual Status rewind() = 0;
  // Up to out.size() bytes from the current position; 0 at the end.
  virtual Result<size_t> read(std::span<char> out) = 0;
  // Closes the handle; the first close reports, later ones succeed.
  virtual Status close() = 0;
};

// Creates `path`, which must not exist yet (CreateFileW with CREATE_NEW,
// sharing only deletion). Errors: "criar <path>: <cause>".
Result<std::unique_ptr<ExclusiveFile>> createExclusive(const std::string& path);

// Starts `previousExe` with the single argument "--update-watchdog",
// hidden, detached from this console and in a process group of its own
// (DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP); nobody waits for it.
// Errors: "iniciar <path>: <cause>".
Status startWatchdog(const std::string& previousExe);

}  // namespace platform
