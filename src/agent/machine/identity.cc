#include "agent/machine/identity.h"

#include <sodium.h>

#include <mutex>
#include <thread>

#include "agent/agent.h"
#include "agent/machine/install_paths.h"
#include "base/hex.h"
#include "base/log.h"
#include "base/path.h"
#include "platform/environment.h"
#include "platform/file_io.h"
#include "platform/file_system.h"
#include "platform/paths.h"
#include "secure/init.h"
#include "wire/json.h"

namespace agent {
namespace {

constexpr std::string_view kFileName = "identity.json";

bool allDigits(std::string_view s) {
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// One save of the file at a time: every save goes through the same
// "<path>.tmp", and a change of the running agent's identity must read its
// values and store them back in the order its file reached the disk. Taken
// before mu, never while mu is held.
std::mutex& saveMu() {
  static std::mutex m;
  return m;
}

Status writeIdentity(platform::FileSystem& files, platform::Environment& env, const Identity& id) {
  const std::string path = identityPath(env);
  if (Status s = files.createPrivateDirs(base::dirOf(path, platform::kPathStyle)); !s.ok()) return s;
  const std::string tmp = path + ".tmp";
  if (Status s = files.writePrivateFile(tmp, encodeIdentity(id)); !s.ok()) return s;
  return files.replaceFile(tmp, path);
}

Identity freshIdentity() {
  return Identity{randomDigits(12), randomDigits(8), randomSecret().substr(0, 32), false};
}

}  // namespace

std::string encodeIdentity(const Identity& id) {
  wire::ObjectWriter w;
  w.text("id", id.Id);
  w.text("password", id.Password);
  w.text("owner", id.Owner, wire::Empty::kOmit);
  w.boolean("unattended", id.Unattended, wire::Empty::kOmit);
  return w.finish();
}

Result<Identity> decodeIdentity(std::string_view json) {
  Result<wire::Json> doc = wire::parseJsonObject(json, /*allowTrailing=*/false);
  if (!doc.ok()) return doc.error();
  Identity id;
  wire::ObjectReader r;
  r.text("id", id.Id);
  r.text("password", id.Password);
  r.text("owner", id.Owner);
  r.boolean("unattended", id.Unattended);
  if (Status s = r.read(*doc); !s.ok()) return s.error();
  return id;
}

bool validIdentity(const Identity& id) {
  return id.Id.size() == 12 && id.Password.size() == 8 && allDigits(id.Id) && allDigits(id.Password);
}

std::string identityPath(platform::Environment& env) {
  if (std::string file = env.get("TELLVANE_IDENTITY_FILE"); !file.empty()) return file;
  if (runningInstalled()) return base::join(machineDataDir(), kFileName, base::PathStyle::kWindows);
  Result<std::string> config = env.userConfigDir();
  std::string base = config.ok() ? *config : env.tempDir();
  return platform::joinPath(platform::joinPath(base, "Tellvane"), kFileName);
}

Result<Identity> readOrCreateIdentity(platform::FileSystem& files, platform::Environment& env,
                                      const IdentityRetry& retry) {
  const std::string path = identityPath(env);
  Result<std::string> data = files.readFile(path);
  for (int i = 0; i < retry.retries && !data.ok() && !data.error().is(platform::fileNotFound()); ++i) {
    std::this_thread::sleep_for(retry.pause);
    data = files.readFile(path);
  }
  if (!data.ok() && !data.error().is(platform::fileNotFound()))
    return Error("identidade da máquina inacessível", data.error());

  Result<Identity> decoded = data.ok() ? decodeIdentity(*data) : Result<Identity>(Error("sem arquivo"));
  if (!decoded.ok() || !validIdentity(*decoded)) {
    // A file that is not a valid identity is replaced, with a new ID.
    Identity fresh = freshIdentity();
    (void)saveIdentity(files, env, fresh);  // on failure the next start draws again
    return fresh;
  }
  Identity id = *decoded;
  if (id.Owner.size() != 32) {
    id.Owner = randomSecret().substr(0, 32);
    (void)saveIdentity(files, env, id);
  }
  return id;
}

Identity loadIdentity(platform::FileSystem& files, platform::Environment& env) {
  Result<Identity> id = readOrCreateIdentity(files, env);
  if (!id.ok()) base::fatalLine(id.error().message());
  return *id;
}

Status saveIdentity(platform::FileSystem& files, platform::Environment& env, const Identity& id) {
  std::lock_guard save(saveMu());
  return writeIdentity(files, env, id);
}

Status updateIdentity(Agent& a, const std::function<void(Identity&)>& change) {
  std::lock_guard save(saveMu());
  Identity next;
  {
    std::lock_guard lock(a.mu);
    next = Identity{a.id, a.code, a.owner, a.unattended};
  }
  change(next);
  if (Status s = writeIdentity(*a.os.files, *a.os.env, next); !s.ok()) return s;
  // ID and owner are fixed for the run; code and flag follow the file.
  std::lock_guard lock(a.mu);
  a.code = next.Password;
  a.unattended = next.Unattended;
  return {};
}

std::string randomDigits(size_t n) {
  secure::Init();
  std::string out;
  out.reserve(n);
  while (out.size() < n) {
    unsigned char b[16];
    randombytes_buf(b, sizeof b);
    for (unsigned char c : b) {
      // 250 = 25 * 10: bytes above it are drawn again, so that every digit
      // is equally likely.
      if (c >= 250 || out.size() == n) continue;
      out.push_back(static_cast<char>('0' + c % 10));
    }
  }
  return out;
}

std::string randomSecret() {
  secure::Init();
  unsigned char b[24];
  randombytes_buf(b, sizeof b);
  return base::hexEncode(std::string_view(reinterpret_cast<const char*>(b), sizeof b));
}

}  // namespace agent
