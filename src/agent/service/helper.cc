#include "agent/service/helper.h"

#include <utility>

#include "base/log.h"

namespace agent {

void Helper::stop() {
  if (!proc) return;
  proc->terminate();
  proc.reset();
}

namespace {

// Whether the session has a logged-on user whose token we can get; the
// token itself is not kept.
bool hasUser(platform::Sessions& sessions, std::uint32_t session) { return sessions.userToken(session).ok(); }

}  // namespace

std::optional<std::uint32_t> userSession(platform::Sessions& sessions) {
  // A console user wins over a remote-desktop session.
  std::uint32_t console = sessions.consoleSession();
  if (console != platform::kNoConsoleSession && hasUser(sessions, console)) return console;
  Result<std::vector<platform::SessionEntry>> list = sessions.list();
  if (!list.ok()) return std::nullopt;
  for (const platform::SessionEntry& s : *list) {
    if (s.state == platform::kSessionActive && s.id != 0 && hasUser(sessions, s.id)) return s.id;
  }
  return std::nullopt;
}

Result<std::unique_ptr<platform::ChildProcess>> launchHelper(std::uint32_t session, const HelperDeps& deps) {
  Result<std::unique_ptr<platform::UserToken>> token = deps.sessions->userToken(session);
  if (!token.ok()) return token.error();
  if (Status s = deps.grantDataDir((*token)->handle()); !s.ok()) {
    base::logf("permissão da pasta de dados: %s", s.error().message().c_str());
  }
  std::string commandLine = "\"" + deps.exe + "\" --session";
  // The token is closed when its owner goes, on every way out.
  return deps.sessions->startAsUser(**token, deps.exe, commandLine, deps.installDir);
}

void ensureHelper(Helper& h, base::TimePoint& backoffUntil, const HelperDeps& deps) {
  std::optional<std::uint32_t> session = userSession(*deps.sessions);
  if (!session) {
    h.stop();
    return;
  }
  // Another user took the console: their helper, not the old one's.
  if (*session != h.session) {
    h.stop();
    h.session = *session;
  }
  if (h.alive()) return;
  base::TimePoint now = deps.now();
  if (now < backoffUntil) return;
  h.proc.reset();  // the handle of a helper that ended by itself
  Result<std::unique_ptr<platform::ChildProcess>> proc = launchHelper(*session, deps);
  if (!proc.ok()) {
    // Not logged: with nobody to start it for, this repeats every few
    // seconds for as long as the cause lasts.
    backoffUntil = now + deps.launchBackoff;
    return;
  }
  h.proc = std::move(*proc);
  h.since = now;
}

bool healthy(base::TimePoint now, base::TimePoint runStart, bool userSessionFound, bool helperAlive,
             base::TimePoint helperSince) {
  using std::chrono::seconds;
  if (now - runStart < seconds(60)) return false;
  if (!userSessionFound) return true;
  if (!helperAlive) return false;
  return now - helperSince > seconds(20);
}

}  // namespace agent
