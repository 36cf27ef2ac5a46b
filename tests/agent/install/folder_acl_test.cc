#include "agent/install/folder_acl.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "agent/machine/install_paths.h"
#include "fakes/fake_file_system.h"
#include "fakes/fake_security.h"
#include "platform/file_transfer.h"
#include "platform/paths.h"

namespace {

using Calls = std::vector<std::string>;

constexpr const char* kUser = "S-1-5-21-11-22-33-500";
constexpr const char* kTwoEntries = "D:PAI(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)";
const std::string kThreeEntries = std::string(kTwoEntries) + "(A;OICI;0x1301bf;;;S-1-5-21-11-22-33-500)";

TEST(ValidUserSid, AcceptsOnlyAccountSidsOfDigitsAndSingleHyphens) {
  const std::string prefix = "S-1-5-21-";
  struct Case {
    int line;
    std::string sid;
    bool valid;
  };
  const Case cases[] = {
      {__LINE__, kUser, true},
      {__LINE__, "S-1-12-1-11-22", true},  // Microsoft Entra ID
      {__LINE__, prefix + std::string(184 - prefix.size(), '7'), true},
      {__LINE__, prefix + std::string(185 - prefix.size(), '7'), false},
      {__LINE__, "", false},
      {__LINE__, "S-1-5-18", false},      // LocalSystem
      {__LINE__, "S-1-5-32-544", false},  // Administrators
      {__LINE__, "S-1-12-2-11", false},
      {__LINE__, "S-1-5-21-", false},
      {__LINE__, "S-1-5-21--1", false},
      {__LINE__, "S-1-5-21-1--2", false},
      {__LINE__, "S-1-5-21-11-x2", false},
      {__LINE__, "S-1-5-21-11)(A;;FA;;;WD", false},  // would add an entry of its own
      {__LINE__, "S-1-5-21-11 ", false},
      {__LINE__, "s-1-5-21-11", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(agent::validUserSid(c.sid), c.valid);
  }
}

TEST(DataDirSddl, AddsTheUserEntryOnlyForAValidSid) {
  EXPECT_EQ(agent::dataDirSddl(kUser), kThreeEntries);
  EXPECT_EQ(agent::dataDirSddl("S-1-12-1-11-22"), std::string(kTwoEntries) + "(A;OICI;0x1301bf;;;S-1-12-1-11-22)");
  for (const char* refused : {"", "S-1-5-18", "S-1-5-21-"}) EXPECT_EQ(agent::dataDirSddl(refused), kTwoEntries);
}

// A folder on the fake disk with two files, a subfolder and a file inside
// that, as the data folder looks after a few runs.
struct Folders {
  fakes::FakeFileSystem files;
  fakes::FakeSecurity security;
  std::string dir = platform::joinPath(fakes::kHomeFolder, "dados");
  agent::FolderAccess access{files, security};

  std::string in(const std::string& name) const { return platform::joinPath(dir, name); }
  void populate() {
    files.writeFile(in("identity.json"), "{}");
    files.writeFile(in("mostrar-painel"), "");
    files.writeFile(platform::joinPath(in("sub"), "do-usuario.txt"), "x");
  }
  Calls ownersThenAcl(const std::string& sddl) const {
    return {"owner " + in("identity.json"), "owner " + in("mostrar-painel"), "owner " + in("sub"), "owner " + dir,
            "dacl protected " + dir + " " + sddl};
  }
};

platform::TokenHandle token(int n) { return reinterpret_cast<platform::TokenHandle>(static_cast<intptr_t>(n)); }

TEST(GrantDataDir, OwnsWhatIsDirectlyInsideThenSetsTheListForTheTokensUser) {
  struct Case {
    int line;
    platform::TokenHandle token;
    bool readsSid;
    std::string sddl;
  };
  const Case cases[] = {
      {__LINE__, token(1), true, kThreeEntries},  // the session's user
      {__LINE__, nullptr, false, kTwoEntries},    // installer and service start
      {__LINE__, token(2), true, kTwoEntries},    // a token of LocalSystem
      {__LINE__, token(3), true, kTwoEntries},    // a token that cannot be read
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    Folders f;
    f.security.sids = {{token(1), kUser}, {token(2), "S-1-5-18"}};
    f.populate();
    Status s = agent::grantDataDir(f.access, f.dir, c.token);
    ASSERT_TRUE(s.ok()) << s.error().message();
    Calls want = f.ownersThenAcl(c.sddl);
    if (c.readsSid) want.insert(want.begin(), "sid");
    EXPECT_EQ(f.security.calls(), want);
  }
}

TEST(GrantDataDir, CreatesTheFolderAndPassesOnlyTheListsFailure) {
  Folders f;
  f.dir = platform::joinPath(platform::joinPath(fakes::kHomeFolder, "novo"), "dados");
  f.security.ownerError = Error("Acesso negado.");
  ASSERT_TRUE(agent::grantDataDir(f.access, f.dir, nullptr).ok());
  EXPECT_TRUE(f.files.folderExists(f.dir));
  EXPECT_EQ(f.security.calls(), (Calls{"owner " + f.dir, "dacl protected " + f.dir + " " + kTwoEntries}));

  f.security.daclError = Error("Acesso negado.");
  Status s = agent::grantDataDir(f.access, f.dir, nullptr);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().message(), "Acesso negado.");
}

TEST(GrantDataDir, AFileInTheFoldersPlaceStopsBeforeAnySecurityCall) {
  Folders f;
  f.files.writeFile(f.dir, "não é pasta");
  Status s = agent::grantDataDir(f.access, f.dir, token(1));
  ASSERT_FALSE(s.ok());
  EXPECT_TRUE(f.security.calls().empty());
}

TEST(PrepareUpdateDir, SetsTheListBeforeTheOwnersAndReturnsThePath) {
  Folders f;
  f.populate();
  Result<std::string> r = agent::prepareUpdateDir(f.access, f.dir);
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(*r, f.dir);
  EXPECT_EQ(f.security.calls(), (Calls{"dacl protected " + f.dir + " " + kTwoEntries, "owner " + f.in("identity.json"),
                                       "owner " + f.in("mostrar-painel"), "owner " + f.in("sub"), "owner " + f.dir}));

  Folders g;
  g.security.daclError = Error("Acesso negado.");
  r = agent::prepareUpdateDir(g.access, g.dir);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "Acesso negado.");
  EXPECT_EQ(g.security.calls(), (Calls{"dacl protected " + g.dir + " " + kTwoEntries}));
}

TEST(InheritFromParent, AppliesAnEmptyUnprotectedList) {
  fakes::FakeSecurity security;
  const std::string exe = platform::joinPath(fakes::kHomeFolder, "Morvath Remote.exe");
  ASSERT_TRUE(agent::inheritFromParent(security, exe).ok());
  EXPECT_EQ(security.calls(), (Calls{"dacl inherit " + exe + " D:"}));
  security.daclError = Error("Acesso negado.");
  Status s = agent::inheritFromParent(security, exe);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().message(), "Acesso negado.");
}

#ifndef _WIN32
TEST(FolderAclLinux, NothingIsAvailableAndNoFolderIsMade) {
  const std::string want = "não disponível nesta plataforma";
  Status g = agent::prepareDataDir();
  ASSERT_FALSE(g.ok());
  EXPECT_EQ(g.error().message(), want);
  Result<std::string> u = agent::prepareUpdateDir();
  ASSERT_FALSE(u.ok());
  EXPECT_EQ(u.error().message(), want);
  EXPECT_FALSE(platform::isFolder(agent::machineDataDir()));
  EXPECT_FALSE(platform::isFolder(agent::updateDir()));
}
#endif

}  // namespace
