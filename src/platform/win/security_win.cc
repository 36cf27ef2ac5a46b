#include "platform/security.h"

#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <vector>

#include "base/utf8.h"
#include "platform/win/system_message_win.h"

namespace platform {
namespace {

// Memory the security functions allocate with LocalAlloc, freed once.
template <typename T>
class LocalMemory {
 public:
  LocalMemory() = default;
  ~LocalMemory() {
    if (p_ != nullptr) LocalFree(p_);
  }
  LocalMemory(const LocalMemory&) = delete;
  LocalMemory& operator=(const LocalMemory&) = delete;
  T* get() const { return p_; }
  T** out() { return &p_; }

 private:
  T* p_ = nullptr;
};

Error lastError() { return Error(systemMessage(GetLastError())); }

class SecurityWin final : public Security {
 public:
  Status applyDacl(const std::string& path, const std::string& sddl, DaclInheritance how) override {
    LocalMemory<void> sd;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(base::widen(sddl).c_str(), SDDL_REVISION_1, sd.out(),
                                                              nullptr))
      return lastError();
    BOOL present = FALSE;
    BOOL defaulted = FALSE;
    PACL dacl = nullptr;
    if (!GetSecurityDescriptorDacl(sd.get(), &present, &dacl, &defaulted)) return lastError();
    if (!present || dacl == nullptr) return Error(systemMessage(ERROR_OBJECT_NOT_FOUND));
    const SECURITY_INFORMATION info =
        DACL_SECURITY_INFORMATION |
        (how == DaclInheritance::kProtected ? PROTECTED_DACL_SECURITY_INFORMATION
                                            : UNPROTECTED_DACL_SECURITY_INFORMATION);
    std::wstring w = base::widen(path);
    const DWORD rc = SetNamedSecurityInfoW(w.data(), SE_FILE_OBJECT, info, nullptr, nullptr, dacl, nullptr);
    if (rc != ERROR_SUCCESS) return Error(systemMessage(rc));
    return {};
  }

  Status setOwnerLocalSystem(const std::string& path) override {
    BYTE sid[SECURITY_MAX_SID_SIZE];
    DWORD size = sizeof sid;
    if (!CreateWellKnownSid(WinLocalSystemSid, nullptr, sid, &size)) return lastError();
    std::wstring w = base::widen(path);
    const DWORD rc = SetNamedSecurityInfoW(w.data(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, sid, nullptr,
                                           nullptr, nullptr);
    if (rc != ERROR_SUCCESS) return Error(systemMessage(rc));
    return {};
  }

  Result<std::string> tokenUserSid(TokenHandle token) override {
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    if (size == 0) return lastError();
    std::vector<BYTE> buf(size);
    if (!GetTokenInformation(token, TokenUser, buf.data(), size, &size)) return lastError();
    LocalMemory<wchar_t> text;
    if (!ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buf.data())->User.Sid, text.out())) return lastError();
    return base::narrow(text.get());
  }
};

}  // namespace

std::unique_ptr<Security> makeSecurity() { return std::make_unique<SecurityWin>(); }

}  // namespace platform
