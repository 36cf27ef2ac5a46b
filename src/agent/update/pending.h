#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "agent/update/update_system.h"
#include "base/error.h"
#include "base/time.h"

// The pending-update record: which version replaced which, when, and
// whether the new one has proved itself. It exists on disk from the swap
// until the confirmation or the rollback.
namespace agent {

struct Pending {
  std::string From;  // "from": the version that was running at the swap
  std::string To;    // "to": the version that was installed
  base::SystemTime At{};  // "at": when the executable was swapped
  bool Healthy = false;   // "healthy": the new version has been confirmed

  // Not confirmed, and more than `after` lies between At and now.
  bool NeedsRollback(base::SystemTime now, base::Duration after) const;
};

// One compact JSON object: {"from":…,"to":…,"at":RFC 3339 in local time,
// "healthy":…}.
std::string pendingJson(const Pending& p);
// By the shared object rules; "at" must be RFC 3339 text. The JSON
// reader's errors, or "horário inválido".
Result<Pending> parsePending(std::string_view json);

// The record, when the file reads, parses and names a version it went to.
std::optional<Pending> readPending(UpdateSystem& sys, const UpdatePaths& paths);
// Written to the record's name + ".tmp", then renamed over it, so that the
// watchdog reads the old record or the new one. Either error, unchanged.
Status writePending(UpdateSystem& sys, const UpdatePaths& paths, const Pending& p);

// The version last rolled back, white space around it removed; "" when
// there is none.
std::string refusedVersion(UpdateSystem& sys, const UpdatePaths& paths);

// The update server's base address: the default relay with its first
// "wss://" made "https://", trailing "/" removed and "/update/" appended.
std::string updateBase(std::string_view defaultRelay);

}  // namespace agent
