#include "platform/security.h"

namespace platform {
namespace {

// Access lists and owners are the installed Windows copy's; the Linux build
// installs nothing and keeps the modes it creates files with.
class SecurityLinux final : public Security {
 public:
  Status applyDacl(const std::string&, const std::string&, DaclInheritance) override { return unavailable(); }
  Status setOwnerLocalSystem(const std::string&) override { return unavailable(); }
  Result<std::string> tokenUserSid(TokenHandle) override { return unavailable(); }

 private:
  static Error unavailable() { return Error("não disponível nesta plataforma"); }
};

}  // namespace

std::unique_ptr<Security> makeSecurity() { return std::make_unique<SecurityLinux>(); }

}  // namespace platform
