#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/sync.h"

namespace platform {
class Environment;
class FileSystem;
}  // namespace platform

// The machine's identity: its relay ID, the access code, the owner token
// and the unattended-access flag, kept in "identity.json".
namespace agent {

class Agent;

// Also the file's content: {"id":…,"password":…,"owner":…,"unattended":true},
// compact, keys in this order; "owner" left out when empty, "unattended"
// when false.
struct Identity {
  std::string Id;        // 12 ASCII digits
  std::string Password;  // the access code: 8 ASCII digits
  std::string Owner;     // 32 lowercase hex characters
  bool Unattended = false;
};

std::string encodeIdentity(const Identity& id);
// The file's JSON object, keys matched without regard to case; refuses
// anything but an object and values of the wrong type.
Result<Identity> decodeIdentity(std::string_view json);
// ID of 12 and Password of 8 bytes, all ASCII digits.
bool validIdentity(const Identity& id);

// TELLVANE_IDENTITY_FILE when set and non-empty; else "identity.json" in
// the machine data folder for the installed copy; else in "Tellvane" in the
// user's configuration folder (roaming application data on Windows,
// $XDG_CONFIG_HOME or ~/.config on Linux), or in the temporary folder when
// that cannot be told. Computed anew at every call, from `env`.
std::string identityPath(platform::Environment& env);

// Repeated reads of a file that exists but cannot be read yet (another
// process may hold it while it starts).
struct IdentityRetry {
  int retries = 10;
  base::Duration pause = std::chrono::milliseconds(500);
};

// Reads the identity, replacing a missing or invalid file by a new identity
// and drawing an owner token when it has none. A failed save is ignored:
// the new values serve this run. The error is a file that stays unreadable
// after every retry: "identidade da máquina inacessível: <cause>".
Result<Identity> readOrCreateIdentity(platform::FileSystem& files, platform::Environment& env,
                                      const IdentityRetry& retry = {});
// readOrCreateIdentity, with the error as a fatal log line (status 1).
Identity loadIdentity(platform::FileSystem& files, platform::Environment& env);

// Writes the file at identityPath atomically: its folder is created
// (owner-only), the JSON goes to "<path>.tmp" (owner-only) and is renamed
// over the path, so readers see the old file or the new one, never a part.
// Saves run one at a time (a lock held across the write and the rename).
Status saveIdentity(platform::FileSystem& files, platform::Environment& env, const Identity& id);

// Changes the running agent's stored identity: with saves held off, copies
// the agent's current values (under mu, briefly), lets `change` edit them,
// saves them and, when that worked, makes the edited code and flag the
// agent's. So two changes at once never collide, each builds on the other's
// result, and the later one's values are both on disk and in memory. Takes
// mu itself; call it without mu. Returns the save's error, the agent then
// unchanged. The file is the one of the agent's own file system and
// environment.
Status updateIdentity(Agent& a, const std::function<void(Identity&)>& change);

// n decimal digits from the cryptographic random source, evenly drawn.
std::string randomDigits(size_t n);
// 24 random bytes as 48 lowercase hex characters: the panel token; its first
// 32 characters make a new owner token.
std::string randomSecret();

// Draws a new access code, stores it and, when sharing is on, starts sharing
// again so that the relay connection and any viewer are renewed. A failed
// save returns "não foi possível gravar a nova senha" and changes nothing.
Status newPassword(Agent& a);

}  // namespace agent
