#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

// Whole-file reads and the owner-only, replace-by-rename writes of small
// state files (the identity file and the markers beside it). Error texts
// carry the step and the path in front of the system's own message. Every
// function may be called from any thread and blocks the caller on the
// disk, so none is called under the agent's mutex.
namespace platform {

// The root cause of every read of a file that does not exist:
// readFile(p).error().is(fileNotFound()). Never blocks.
Error fileNotFound();

// Reads the whole file; blocks until the last byte is in.
Result<std::string> readFile(const std::string& path);

// Creates the folder and its missing parents; new folders get owner-only
// access where such modes exist (0700). An existing folder is left as it is.
// Blocks on one disk step per folder.
Status createPrivateDirs(const std::string& dir);

// Creates or truncates the file and writes `data`; a new file gets
// owner-only access where such modes exist (0600). Blocks until the data
// is written and the file closed.
Status writePrivateFile(const std::string& path, std::string_view data);

// Moves `from` over `to` in one step, replacing `to`. Blocks on the rename.
Status replaceFile(const std::string& from, const std::string& to);

// Whether anything is there under that name. Blocks on one attribute read.
bool fileExists(const std::string& path);

// Deletes one file. Blocks on the removal.
Status removeFile(const std::string& path);

}  // namespace platform
