#include "agent/machine/install_paths.h"

#include <gtest/gtest.h>

#include <ctime>
#include <optional>

#include "platform/env.h"
#include "platform/file_io.h"
#include "platform/paths.h"
#include "support/scoped_env.h"

namespace {

using testsupport::ScopedEnv;

TEST(Folders, LayoutFollowsTheEnvironment) {
  {
    ScopedEnv pf("ProgramFiles", std::nullopt);
    ScopedEnv pd("ProgramData", "");
    EXPECT_EQ(agent::installDir(), "C:\\Program Files\\Morvath Remote");
    EXPECT_EQ(agent::machineDataDir(), "C:\\ProgramData\\Morvath Remote");
  }
  ScopedEnv pf("ProgramFiles", "D:\\Apps\\");
  ScopedEnv pd("ProgramData", "D:\\Data");
  EXPECT_EQ(agent::installDir(), "D:\\Apps\\Morvath Remote");
  EXPECT_EQ(agent::installedExe(), "D:\\Apps\\Morvath Remote\\Morvath Remote.exe");
  EXPECT_EQ(agent::updateDir(), "D:\\Apps\\Morvath Remote\\atualizacao");
  EXPECT_EQ(agent::installedExeNew(), "D:\\Apps\\Morvath Remote\\Morvath Remote.exe.novo");
  EXPECT_EQ(agent::installedExeOld(), "D:\\Apps\\Morvath Remote\\Morvath Remote.exe.old");
  EXPECT_EQ(agent::installedExeFailed(), "D:\\Apps\\Morvath Remote\\Morvath Remote.exe.falhou");
  EXPECT_EQ(agent::machineDataDir(), "D:\\Data\\Morvath Remote");
  EXPECT_EQ(agent::showPanelMarker(), "D:\\Data\\Morvath Remote\\mostrar-painel");
}

TEST(Folders, RunningCopyIsNotTheInstalledOne) {
  // The test program is never the installed executable, and on Linux no
  // copy is ever installed.
  EXPECT_FALSE(agent::runningInstalled());
  if (!platform::kInstallable) {
    EXPECT_FALSE(agent::isInstalled());
    EXPECT_FALSE(agent::showPanelOnce());
  }
}

TEST(Folders, MarkerIsConsumedOnce) {
  std::string marker = platform::joinPath(platform::tempDir(), "lumesdale-marker-test-" + std::to_string(::time(nullptr)));
  ASSERT_TRUE(platform::writePrivateFile(marker, "").ok());
  EXPECT_TRUE(agent::consumeMarker(marker));
  EXPECT_FALSE(platform::fileExists(marker));
  EXPECT_FALSE(agent::consumeMarker(marker));
}

#ifdef _WIN32
// The installed copy's files under a Program Files that the test controls.
TEST(Folders, InstalledCopyAndMarkerUnderWindows) {
  std::string root = platform::joinPath(platform::tempDir(), "lumesdale-folders-test");
  ScopedEnv pf("ProgramFiles", root);
  ScopedEnv pd("ProgramData", root);
  ASSERT_TRUE(platform::createPrivateDirs(agent::installDir()).ok());
  EXPECT_FALSE(agent::isInstalled());
  ASSERT_TRUE(platform::writePrivateFile(agent::installedExe(), "MZ").ok());
  EXPECT_TRUE(agent::isInstalled());
  EXPECT_FALSE(agent::showPanelOnce());
  ASSERT_TRUE(platform::writePrivateFile(agent::showPanelMarker(), "").ok());
  EXPECT_TRUE(agent::showPanelOnce());
  EXPECT_FALSE(agent::showPanelOnce());
  (void)platform::removeFile(agent::installedExe());
}
#endif

}  // namespace
