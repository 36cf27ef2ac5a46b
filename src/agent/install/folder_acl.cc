#include "agent/install/folder_acl.h"

#include <memory>

#include "agent/machine/install_paths.h"
#include "platform/paths.h"

namespace agent {
namespace {

// Protected ("P") and auto-inherited ("AI"); each entry allows ("A") and is
// passed on to files and subfolders ("OICI"). LocalSystem ("SY") and the
// built-in Administrators ("BA") get full access ("FA").
constexpr std::string_view kSystemAndAdmins = "D:PAI(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)";
// The user's entry: 0x1301bf is read, write and append data, execute,
// delete, read and write (extended) attributes, read permissions and
// synchronize; not delete-child, change permissions or take ownership, so
// the user can neither open the folder to others nor take it over.
constexpr std::string_view kUserEntryStart = "(A;OICI;0x1301bf;;;";
// An empty list: with the unprotected flag, only what the folder passes on.
constexpr std::string_view kEmptyList = "D:";

// The longest SID string accepted into a descriptor.
constexpr size_t kMaxSidLength = 184;

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// This platform's disk and security functions, for the calls made without
// any.
struct SystemAccess {
  std::unique_ptr<platform::FileSystem> files = platform::makeFileSystem();
  std::unique_ptr<platform::Security> security = platform::makeSecurity();
  FolderAccess access() const { return FolderAccess{*files, *security}; }
};

// The folders of install_paths.h are Windows paths: the Linux build must
// not create them as names in its working folder.
Error unavailable() { return Error("não disponível nesta plataforma"); }

}  // namespace

bool validUserSid(std::string_view sid) {
  if (sid.size() > kMaxSidLength) return false;
  if (!sid.starts_with("S-1-5-21-") && !sid.starts_with("S-1-12-1-")) return false;
  for (size_t i = 4; i < sid.size(); ++i) {
    const char c = sid[i];
    if (c == '-') {
      if (sid[i - 1] == '-') return false;
    } else if (!isDigit(c)) {
      return false;
    }
  }
  return sid.back() != '-';
}

std::string dataDirSddl(std::string_view sid) {
  std::string sddl(kSystemAndAdmins);
  if (validUserSid(sid)) {
    sddl += kUserEntryStart;
    sddl += sid;
    sddl += ')';
  }
  return sddl;
}

Status setDirAcl(platform::Security& security, const std::string& dir, const std::string& sddl) {
  return security.applyDacl(dir, sddl, platform::DaclInheritance::kProtected);
}

void systemOwns(const FolderAccess& access, const std::string& dir) {
  Result<std::vector<platform::FolderEntry>> entries = access.files.readFolder(dir);
  if (entries.ok()) {
    for (const platform::FolderEntry& e : *entries)
      (void)access.security.setOwnerLocalSystem(platform::joinPath(dir, e.name));
  }
  (void)access.security.setOwnerLocalSystem(dir);
}

Status grantDataDir(const FolderAccess& access, const std::string& dir, platform::TokenHandle userToken) {
  if (Status s = access.files.createPrivateDirs(dir); !s.ok()) return s;
  std::string sid;
  if (userToken != nullptr) {
    Result<std::string> r = access.security.tokenUserSid(userToken);
    if (r.ok()) sid = std::move(*r);
  }
  systemOwns(access, dir);
  return setDirAcl(access.security, dir, dataDirSddl(sid));
}

Result<std::string> prepareUpdateDir(const FolderAccess& access, const std::string& dir) {
  if (Status s = access.files.createPrivateDirs(dir); !s.ok()) return s.error();
  if (Status s = setDirAcl(access.security, dir, std::string(kSystemAndAdmins)); !s.ok()) return s.error();
  systemOwns(access, dir);
  return dir;
}

Status inheritFromParent(platform::Security& security, const std::string& file) {
  return security.applyDacl(file, std::string(kEmptyList), platform::DaclInheritance::kFromParent);
}

Status setDirAcl(const std::string& dir, const std::string& sddl) {
  return setDirAcl(*platform::makeSecurity(), dir, sddl);
}

void systemOwns(const std::string& dir) { systemOwns(SystemAccess().access(), dir); }

Status grantDataDir(platform::TokenHandle userToken) {
  if (!platform::kInstallable) return unavailable();
  return grantDataDir(SystemAccess().access(), machineDataDir(), userToken);
}

Status prepareDataDir() { return grantDataDir(nullptr); }

Result<std::string> prepareUpdateDir() {
  if (!platform::kInstallable) return unavailable();
  return prepareUpdateDir(SystemAccess().access(), updateDir());
}

Status inheritFromParent(const std::string& file) { return inheritFromParent(*platform::makeSecurity(), file); }

}  // namespace agent
