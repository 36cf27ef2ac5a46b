#pragma once

#include <memory>
#include <string>

#include "base/error.h"
#include "platform/elevation.h"

// Access lists and owners of files and folders, and the user a token
// stands for: the Windows security functions behind the installed copy's
// folder rules. Descriptors are written in the Security Descriptor
// Definition Language ("D:PAI(A;OICI;FA;;;SY)"). Only Windows has these;
// on Linux every call answers "não disponível nesta plataforma". Any
// thread; the calls block on the file system.
namespace platform {

// How an applied access list relates to the parent folder's: kProtected
// keeps nothing inherited, kFromParent takes what the parent passes on.
enum class DaclInheritance { kProtected, kFromParent };

class Security {
 public:
  virtual ~Security() = default;

  // Converts `sddl` to a security descriptor and applies its access list to
  // the file or folder at `path`; owner, group and audit list stay as they
  // are. A descriptor without an access list fails with the system's text
  // for ERROR_OBJECT_NOT_FOUND. Errors are the system's text, unchanged.
  virtual Status applyDacl(const std::string& path, const std::string& sddl, DaclInheritance how) = 0;

  // Makes LocalSystem the owner of the file or folder at `path`. Errors
  // are the system's text.
  virtual Status setOwnerLocalSystem(const std::string& path) = 0;

  // The SID string ("S-1-5-21-…") of the user `token` belongs to. Errors
  // are the system's text.
  virtual Result<std::string> tokenUserSid(TokenHandle token) = 0;
};

// This platform's security functions.
std::unique_ptr<Security> makeSecurity();

}  // namespace platform
