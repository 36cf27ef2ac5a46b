// The security calls under Wine: what can be seen without an access list
// kept on disk.

#include "platform/security.h"

#include <gtest/gtest.h>
#include <windows.h>

#include "platform/win/system_message_win.h"
#include "support/temp_folder.h"

namespace platform {
namespace {

using testsupport::TempFolder;

TEST(SecurityWin, ReadsTheUserOfThisProcesssToken) {
  HANDLE token = nullptr;
  ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
  Result<std::string> sid = makeSecurity()->tokenUserSid(token);
  CloseHandle(token);
  ASSERT_TRUE(sid.ok()) << sid.error().message();
  EXPECT_EQ(sid->rfind("S-1-5-21-", 0), 0u) << *sid;

  Result<std::string> none = makeSecurity()->tokenUserSid(nullptr);
  EXPECT_FALSE(none.ok());
}

TEST(SecurityWin, AppliesListsAndOwnerAndReportsTheSystemsErrors) {
  TempFolder t;
  t.write("arquivo", "x");
  std::unique_ptr<Security> sec = makeSecurity();
  const std::string sddl = "D:PAI(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)";
  Status s = sec->applyDacl(t.path(), sddl, DaclInheritance::kProtected);
  EXPECT_TRUE(s.ok()) << s.error().message();
  s = sec->applyDacl(t.path("arquivo"), "D:", DaclInheritance::kFromParent);
  EXPECT_TRUE(s.ok()) << s.error().message();
  s = sec->setOwnerLocalSystem(t.path("arquivo"));
  EXPECT_TRUE(s.ok()) << s.error().message();

  // An owner alone is a descriptor without an access list.
  s = sec->applyDacl(t.path(), "O:SY", DaclInheritance::kProtected);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().message(), systemMessage(ERROR_OBJECT_NOT_FOUND));
  // A malformed string: Windows and Wine name it by different codes.
  s = sec->applyDacl(t.path(), "D:PAI(A;OICI;FA;;;QQ", DaclInheritance::kProtected);
  ASSERT_FALSE(s.ok());
  EXPECT_FALSE(s.error().message().empty());
  s = sec->applyDacl(t.path("falta"), sddl, DaclInheritance::kProtected);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().message(), systemMessage(ERROR_FILE_NOT_FOUND));
}

}  // namespace
}  // namespace platform
