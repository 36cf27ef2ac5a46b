#include "agent/install/install_entry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "agent/install/install.h"
#include "agent/machine/install_paths.h"
#include "agent/machine/notices.h"
#include "fakes/fake_install_system.h"

namespace agent {
namespace {

using fakes::FakeInstallSystem;

// The notices and elevations of a run, in order.
std::vector<std::string> shown(const FakeInstallSystem& sys) {
  std::vector<std::string> out;
  for (const std::string& s : sys.log) {
    if (s.rfind("notify ", 0) == 0 || s.rfind("elevate ", 0) == 0 || s.rfind("ask ", 0) == 0) out.push_back(s);
  }
  return out;
}

bool ran(const FakeInstallSystem& sys, const std::string& step) {
  return std::find(sys.log.begin(), sys.log.end(), step) != sys.log.end();
}

TEST(InstallFlags, InstallWinsAndEachOutcomeHasItsNoticeAndExitCode) {
  struct Case {
    int line;
    bool install, uninstall, elevated;
    std::optional<std::uint32_t> child;  // the elevated child's exit; nullopt: refused
    std::optional<int> exit;
    std::vector<std::string> shown;
  };
  const std::string installFail = "notify error " + text("installFail") + "é preciso permissão de administrador";
  const Case cases[] = {
      {__LINE__, false, false, true, 0, std::nullopt, {}},
      {__LINE__, true, true, true, 0, 0, {}},
      {__LINE__, true, false, false, 0, 1, {installFail}},
      {__LINE__, false, true, true, 0, 0, {}},
      {__LINE__, false, true, false, 0, 0, {"elevate --uninstall", "notify info " + text("removed")}},
      {__LINE__, false, true, false, 7, 7, {"elevate --uninstall"}},
      {__LINE__, false, true, false, std::nullopt, 1, {"elevate --uninstall"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    FakeInstallSystem sys;
    sys.isElevated = c.elevated;
    sys.elevatedExit = c.child;
    EXPECT_EQ(installFlagsExitCode(sys, c.install, c.uninstall, ""), c.exit);
    EXPECT_EQ(shown(sys), c.shown);
    if (c.install) {
      EXPECT_FALSE(ran(sys, "deleteKey " + std::string(kUninstallKey))) << "no removal beside the install";
    }
  }
}

TEST(InstallFlags, AnElevatedRemovalThatRemovesNothingSucceedsSilently) {
  FakeInstallSystem sys;
  sys.failing.emplace("connect", Error("falha"));
  EXPECT_EQ(installFlagsExitCode(sys, false, true, ""), 0);
  EXPECT_TRUE(ran(sys, "removeFolder " + installDir()));
  EXPECT_TRUE(shown(sys).empty());
}

TEST(Installer, ShowsNeedAdminOrInstalledOrLeavesTheChildsNotice) {
  const std::string elevate = "elevate --install --from \"C:\\Users\\ana\\identity.json\"";
  struct Case {
    int line;
    std::optional<std::uint32_t> child;
    std::vector<std::string> shown;
  };
  const Case cases[] = {
      {__LINE__, std::nullopt, {elevate, "notify error " + text("needAdmin")}},
      {__LINE__, 0, {elevate, "notify info " + text("installed")}},
      {__LINE__, 1, {elevate}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    FakeInstallSystem sys;
    sys.elevatedExit = c.child;
    runInstaller(sys, "C:\\Users\\ana\\identity.json");
    EXPECT_EQ(shown(sys), c.shown);
  }
}

TEST(AlreadyInstalled, TheSameFileOnlyTellsAndAnotherOneAsksToUpdate) {
  const std::string same = "notify info " + text("alreadyInstalled");
  const std::string ask = "ask " + text("askUpdate");
  struct Case {
    int line;
    std::string content;  // the running copy's bytes; the installed one holds "v1"
    bool pathKnown, yes;
    std::optional<std::uint32_t> child;
    std::vector<std::string> shown;
  };
  const Case cases[] = {
      {__LINE__, "v1", true, true, 0, {same}},
      {__LINE__, "v2", false, true, 0, {same}},
      {__LINE__, "v2", true, false, 0, {ask}},
      {__LINE__, "v2", true, true, 0, {ask, "elevate --install", "notify info " + text("updated")}},
      {__LINE__, "v2", true, true, 1, {ask, "elevate --install"}},
      {__LINE__, "v2", true, true, std::nullopt, {ask, "elevate --install"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    FakeInstallSystem sys;
    sys.files[installedExe()] = "v1";
    sys.files[sys.exe] = c.content;
    if (!c.pathKnown) sys.failing.emplace("exePath", Error("caminho do programa: falha"));
    sys.answerYes = c.yes;
    sys.elevatedExit = c.child;
    alreadyInstalledNotice(sys);
    EXPECT_EQ(shown(sys), c.shown);
  }
}

}  // namespace
}  // namespace agent
