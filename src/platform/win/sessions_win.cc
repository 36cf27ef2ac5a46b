#include "platform/sessions.h"

#include <windows.h>
#include <userenv.h>
#include <wtsapi32.h>

#include "base/utf8.h"
#include "platform/win/handle_win.h"
#include "platform/win/system_message_win.h"

namespace platform {
namespace {

Error lastError() { return Error(systemMessage(GetLastError())); }

class UserTokenWin final : public UserToken {
 public:
  explicit UserTokenWin(HANDLE h) : h_(h) {}
  TokenHandle handle() const override { return h_.get(); }

 private:
  Handle h_;
};

class ChildProcessWin final : public ChildProcess {
 public:
  explicit ChildProcessWin(HANDLE h) : h_(h) {}
  bool running() override { return h_ && WaitForSingleObject(h_.get(), 0) == WAIT_TIMEOUT; }
  void terminate() override {
    if (h_) TerminateProcess(h_.get(), 0);
  }

 private:
  Handle h_;
};

// The user's environment block, freed with DestroyEnvironmentBlock; null
// when it could not be built, and the child then gets ours.
class EnvironmentBlock {
 public:
  explicit EnvironmentBlock(HANDLE token) {
    if (!CreateEnvironmentBlock(&block_, token, FALSE)) block_ = nullptr;
  }
  ~EnvironmentBlock() {
    if (block_) DestroyEnvironmentBlock(block_);
  }
  EnvironmentBlock(const EnvironmentBlock&) = delete;
  EnvironmentBlock& operator=(const EnvironmentBlock&) = delete;
  void* get() const { return block_; }

 private:
  void* block_ = nullptr;
};

class SessionsWin final : public Sessions {
 public:
  std::uint32_t consoleSession() override { return WTSGetActiveConsoleSessionId(); }

  Result<std::unique_ptr<UserToken>> userToken(std::uint32_t session) override {
    HANDLE token = nullptr;
    if (!WTSQueryUserToken(session, &token)) return lastError();
    return std::unique_ptr<UserToken>(std::make_unique<UserTokenWin>(token));
  }

  Result<std::vector<SessionEntry>> list() override {
    WTS_SESSION_INFOW* infos = nullptr;
    DWORD count = 0;
    if (!WTSEnumerateSessionsW(WTS_CURRENT_SERVER_HANDLE, 0, 1, &infos, &count)) return lastError();
    std::vector<SessionEntry> out;
    out.reserve(count);
    for (DWORD i = 0; i < count; ++i) {
      out.push_back(SessionEntry{infos[i].SessionId, static_cast<std::uint32_t>(infos[i].State)});
    }
    WTSFreeMemory(infos);
    return out;
  }

  Result<std::unique_ptr<ChildProcess>> startAsUser(const UserToken& token, const std::string& exe,
                                                    const std::string& commandLine,
                                                    const std::string& currentDir) override {
    HANDLE userToken = static_cast<HANDLE>(token.handle());
    EnvironmentBlock env(userToken);
    std::wstring app = base::widen(exe);
    // CreateProcessAsUserW may write into its command line.
    std::wstring line = base::widen(commandLine);
    std::wstring dir = base::widen(currentDir);
    wchar_t desktop[] = L"winsta0\\default";
    STARTUPINFOW si{};
    si.cb = sizeof(si);  // 104 on x64
    si.lpDesktop = desktop;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessAsUserW(userToken, app.c_str(), line.data(), nullptr, nullptr, FALSE, CREATE_UNICODE_ENVIRONMENT,
                              env.get(), dir.c_str(), &si, &pi)) {
      return lastError();
    }
    CloseHandle(pi.hThread);
    return std::unique_ptr<ChildProcess>(std::make_unique<ChildProcessWin>(pi.hProcess));
  }
};

static_assert(sizeof(STARTUPINFOW) == 104);

}  // namespace

std::unique_ptr<Sessions> makeSessions() { return std::make_unique<SessionsWin>(); }

}  // namespace platform
