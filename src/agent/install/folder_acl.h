#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "platform/elevation.h"
#include "platform/file_system.h"
#include "platform/security.h"

// Who may touch the installed copy's folders: the machine data folder
// (system, administrators and the session's user) and the update folder
// (system and administrators only). Both get a protected access list and
// LocalSystem as owner.
namespace agent {

// A user SID that may go into a descriptor: at most 184 characters,
// "S-1-5-21-" or "S-1-12-1-", then digits and single hyphens, not ending in
// one. Text only.
bool validUserSid(std::string_view sid);

// The data folder's descriptor, with the user's entry (mask 0x1301bf) only
// when validUserSid(sid) holds.
std::string dataDirSddl(std::string_view sid);

// Creates the machine data folder, makes LocalSystem own it and what lies
// directly in it, and gives it the data folder's access list for the user
// of `userToken` (nullptr: no user). The system's error, unchanged.
Status grantDataDir(platform::TokenHandle userToken);

// grantDataDir for no user: the installer's preparation.
Status prepareDataDir();

// Creates the update folder with the list of system and administrators
// and LocalSystem as owner; returns its path.
Result<std::string> prepareUpdateDir();

// Drops the explicit entries of `file`, leaving what it inherits from its
// folder (an executable moved out of the update folder).
Status inheritFromParent(const std::string& file);

// Applies the access list of `sddl` to the folder as a protected list
// (nothing inherited from its parent). The system's error, unchanged.
Status setDirAcl(const std::string& dir, const std::string& sddl);

// Makes LocalSystem the owner of each entry directly inside `dir` (not of
// what subfolders hold) and then of `dir`. Failures are ignored: an owner
// that cannot change keeps its old rights, nothing more.
void systemOwns(const std::string& dir);

// The same rules over the calls they are made of, for tests to see: the
// disk creates and lists the folders, `security` changes lists and owners.
// The functions above hand in this platform's and the folders of
// install_paths.h.
struct FolderAccess {
  platform::FileSystem& files;
  platform::Security& security;
};
Status setDirAcl(platform::Security& security, const std::string& dir, const std::string& sddl);
void systemOwns(const FolderAccess& access, const std::string& dir);
Status grantDataDir(const FolderAccess& access, const std::string& dir, platform::TokenHandle userToken);
Result<std::string> prepareUpdateDir(const FolderAccess& access, const std::string& dir);
Status inheritFromParent(platform::Security& security, const std::string& file);

}  // namespace agent
