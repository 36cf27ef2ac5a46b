#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "base/error.h"

namespace agent {

// Copies `from` to `to` through `to` + ".novo": the whole copy is written
// there first, then renamed over `to` (20 tries, 250 ms apart, for a file
// that is still running or scanned). The ".novo" file is gone on every way
// out but a failed close. Errors are the system's, unchanged.
Status copyFile(const std::string& from, const std::string& to);

// What copyFile does after a failed rename before it tries again: the real
// one sleeps; a test records the pause instead of waiting.
using RenamePause = std::function<void(std::chrono::milliseconds)>;
Status copyFile(const std::string& from, const std::string& to, const RenamePause& pause);

// True only when both files read whole and are byte for byte equal.
bool sameFile(const std::string& a, const std::string& b);

}  // namespace agent
