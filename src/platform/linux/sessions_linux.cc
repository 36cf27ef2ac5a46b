#include "platform/sessions.h"

namespace platform {
namespace {

// Linux has no terminal-services sessions: nothing is there to be found,
// and every question says so.
class SessionsLinux final : public Sessions {
 public:
  std::uint32_t consoleSession() override { return kNoConsoleSession; }
  Result<std::unique_ptr<UserToken>> userToken(std::uint32_t) override { return unavailable(); }
  Result<std::vector<SessionEntry>> list() override { return unavailable(); }
  Result<std::unique_ptr<ChildProcess>> startAsUser(const UserToken&, const std::string&, const std::string&,
                                                    const std::string&) override {
    return unavailable();
  }

 private:
  static Error unavailable() { return Error("não disponível nesta plataforma"); }
};

}  // namespace

std::unique_ptr<Sessions> makeSessions() { return std::make_unique<SessionsLinux>(); }

}  // namespace platform
