// The folder rules against the real security functions under Wine. Wine
// accepts the calls but keeps no access list or owner on disk, so what is
// checked here is that each descriptor means what its comment says (built
// and read back in memory) and that the calls succeed on real folders;
// what Windows then enforces only real Windows shows.

#include "agent/install/folder_acl.h"

#include <gtest/gtest.h>
#include <windows.h>
#include <sddl.h>

#include <string>
#include <vector>

#include "agent/machine/install_paths.h"
#include "base/utf8.h"
#include "platform/file_io.h"
#include "support/scoped_env.h"
#include "support/temp_folder.h"

namespace {

using testsupport::ScopedEnv;
using testsupport::TempFolder;

struct Ace {
  BYTE type;
  BYTE flags;
  DWORD mask;
  std::string sid;
  bool operator==(const Ace&) const = default;
};

struct Descriptor {
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  std::vector<Ace> entries;
  std::string text;  // converted back to a string, access list only
};

std::string sidText(PSID sid) {
  wchar_t* s = nullptr;
  if (!ConvertSidToStringSidW(sid, &s)) return "?";
  std::string out = base::narrow(s);
  LocalFree(s);
  return out;
}

// The descriptor Windows builds from `sddl`, read back entry by entry and
// as a string.
Descriptor parse(const std::string& sddl) {
  Descriptor d;
  PSECURITY_DESCRIPTOR sd = nullptr;
  EXPECT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(base::widen(sddl).c_str(), SDDL_REVISION_1, &sd,
                                                                   nullptr))
      << sddl;
  if (sd == nullptr) return d;
  DWORD revision = 0;
  GetSecurityDescriptorControl(sd, &d.control, &revision);
  BOOL present = FALSE, defaulted = FALSE;
  PACL acl = nullptr;
  EXPECT_TRUE(GetSecurityDescriptorDacl(sd, &present, &acl, &defaulted));
  EXPECT_TRUE(present && acl != nullptr);
  for (DWORD i = 0; acl != nullptr && i < acl->AceCount; ++i) {
    void* ace = nullptr;
    if (!GetAce(acl, i, &ace)) break;
    auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
    d.entries.push_back(Ace{allowed->Header.AceType, allowed->Header.AceFlags, allowed->Mask,
                            sidText(reinterpret_cast<PSID>(&allowed->SidStart))});
  }
  wchar_t* back = nullptr;
  if (ConvertSecurityDescriptorToStringSecurityDescriptorW(sd, SDDL_REVISION_1, DACL_SECURITY_INFORMATION, &back,
                                                           nullptr)) {
    d.text = base::narrow(back);
    LocalFree(back);
  }
  LocalFree(sd);
  return d;
}

TEST(FolderAclWin, DescriptorsHoldExactlyTheDocumentedEntries) {
  constexpr BYTE kOici = OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE;
  const Ace system{ACCESS_ALLOWED_ACE_TYPE, kOici, FILE_ALL_ACCESS, "S-1-5-18"};
  const Ace admins{ACCESS_ALLOWED_ACE_TYPE, kOici, FILE_ALL_ACCESS, "S-1-5-32-544"};
  const std::string user = "S-1-5-21-11-22-33-500";
  // Read, write and append data, execute, delete, (extended) attributes,
  // read permissions, synchronize; no delete-child, WRITE_DAC or
  // WRITE_OWNER.
  const DWORD userMask = FILE_GENERIC_READ | FILE_GENERIC_WRITE | FILE_GENERIC_EXECUTE | DELETE;
  ASSERT_EQ(userMask, 0x1301bfu);

  const Descriptor withUser = parse(agent::dataDirSddl(user));
  EXPECT_EQ(withUser.entries, (std::vector<Ace>{system, admins, {ACCESS_ALLOWED_ACE_TYPE, kOici, userMask, user}}));
  EXPECT_EQ(withUser.control & (SE_DACL_PROTECTED | SE_DACL_AUTO_INHERITED), SE_DACL_PROTECTED | SE_DACL_AUTO_INHERITED);
  EXPECT_EQ(withUser.text, agent::dataDirSddl(user));

  const Descriptor noUser = parse(agent::dataDirSddl(""));
  EXPECT_EQ(noUser.entries, (std::vector<Ace>{system, admins}));
  EXPECT_EQ(noUser.control & (SE_DACL_PROTECTED | SE_DACL_AUTO_INHERITED), SE_DACL_PROTECTED | SE_DACL_AUTO_INHERITED);
  EXPECT_EQ(noUser.text, agent::dataDirSddl(""));

  const Descriptor empty = parse("D:");
  EXPECT_TRUE(empty.entries.empty());
  EXPECT_EQ(empty.control & SE_DACL_PROTECTED, 0);
  EXPECT_EQ(empty.text, "D:");
}

TEST(FolderAclWin, RealCallsSucceedOnTheTestsOwnFolders) {
  TempFolder t;
  ScopedEnv pf("ProgramFiles", t.path("Arquivos de Programas"));
  ScopedEnv pd("ProgramData", t.path("Dados"));
  HANDLE token = nullptr;
  ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));

  Status s = agent::grantDataDir(token);
  ASSERT_TRUE(s.ok()) << s.error().message();
  ASSERT_TRUE(platform::writePrivateFile(platform::joinPath(agent::machineDataDir(), "identity.json"), "{}").ok());
  s = agent::grantDataDir(token);  // again, now with a file inside
  ASSERT_TRUE(s.ok()) << s.error().message();
  s = agent::prepareDataDir();
  ASSERT_TRUE(s.ok()) << s.error().message();
  CloseHandle(token);

  Result<std::string> u = agent::prepareUpdateDir();
  ASSERT_TRUE(u.ok()) << u.error().message();
  EXPECT_EQ(*u, agent::updateDir());
  ASSERT_TRUE(platform::writePrivateFile(agent::installedExe(), "MZ").ok());
  s = agent::inheritFromParent(agent::installedExe());
  EXPECT_TRUE(s.ok()) << s.error().message();
}

}  // namespace
