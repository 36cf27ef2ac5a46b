#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "platform/elevation.h"

// The terminal-services sessions of this machine, their users' tokens, and
// starting a program as a session's user. Used by the service (LocalSystem)
// to keep the agent running in the interactive user's session. Only the
// Windows build has sessions; on Linux every call fails with "não
// disponível nesta plataforma".
namespace platform {

// WTSGetActiveConsoleSessionId's answer when no session is attached to the
// physical console.
inline constexpr std::uint32_t kNoConsoleSession = 0xFFFFFFFF;
// WTS_CONNECTSTATE_CLASS: a user is logged on and the session is attached.
inline constexpr std::uint32_t kSessionActive = 0;

struct SessionEntry {
  std::uint32_t id = 0;
  std::uint32_t state = 0;  // WTS_CONNECTSTATE_CLASS
};

// A user's primary token, owned: closed when the owner goes.
class UserToken {
 public:
  virtual ~UserToken() = default;
  virtual TokenHandle handle() const = 0;
};

// A started process, owned: its handle is closed when the owner goes (the
// process runs on).
class ChildProcess {
 public:
  virtual ~ChildProcess() = default;
  // True while the process has not ended (a wait of zero times out).
  virtual bool running() = 0;
  // Ends the process with exit code 0; failures are ignored.
  virtual void terminate() = 0;
};

// Every call is a few system calls; any thread.
class Sessions {
 public:
  virtual ~Sessions() = default;
  // WTSGetActiveConsoleSessionId; kNoConsoleSession when there is none.
  virtual std::uint32_t consoleSession() = 0;
  // WTSQueryUserToken: the session user's primary token. Needs
  // LocalSystem. The system's error.
  virtual Result<std::unique_ptr<UserToken>> userToken(std::uint32_t session) = 0;
  // WTSEnumerateSessionsW on the local server, in the system's order.
  virtual Result<std::vector<SessionEntry>> list() = 0;
  // Starts `exe` as the token's user on "winsta0\default" with
  // `commandLine`, in `currentDir`, with the user's own environment
  // (CreateEnvironmentBlock; the caller's environment when that fails).
  // Handles are not inherited. The system's error.
  virtual Result<std::unique_ptr<ChildProcess>> startAsUser(const UserToken& token, const std::string& exe,
                                                            const std::string& commandLine,
                                                            const std::string& currentDir) = 0;
};

std::unique_ptr<Sessions> makeSessions();

}  // namespace platform
