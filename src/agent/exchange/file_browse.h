#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/sync.h"

namespace platform {
class FileSystem;
struct Facilities;
}  // namespace platform

namespace agent {

inline constexpr size_t kListingMax = 2000;           // entries per folder listing
inline constexpr int64_t kDownloadMax = 4294967296;   // bytes, inclusive
inline constexpr size_t kDownloadFrame = 262144;      // bytes per data frame
inline constexpr int64_t kDownloadWindow = 1048576;   // bytes sent and not yet acknowledged
inline constexpr size_t kAckQueue = 16;

// The download in progress: the `out` slot of the viewer state.
struct Outgoing {
  base::Queue<int64_t> acked{kAckQueue};  // the viewer's running totals
  base::SignalPtr cancel = base::makeSignal();
};

// One listed item.
struct FsEntry {
  std::string Name;
  std::string Path;
  bool Dir = false;
  int64_t Size = 0;  // left out of the JSON when zero
  std::chrono::system_clock::time_point Mod{};
};

// {"name":...,"path":...,"dir":...,"size":...,"mod":...}, "mod" in RFC 3339.
std::string fsEntryJson(const FsEntry& e);

// The places a listing without a path offers: the user folders that exist
// (Desktop, Documents, Downloads, the home folder itself), then the drives
// C: to Z: that exist (Windows) or "/" (elsewhere). Without a home folder,
// only the drives. Asked of `files`.
std::vector<FsEntry> startingPoints(platform::FileSystem& files, const Result<std::string>& home);

// The whole "fs" reply to a "list" of `text` (empty: the starting points),
// read through the file system and environment of `os`.
std::string listingReply(const platform::Facilities& os, const std::string& text);

}  // namespace agent
