// The real process environment behind the agent's: the folders it names.
#include "platform/environment.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/paths.h"
#include "support/scoped_env.h"

namespace platform {
namespace {

using testsupport::ScopedEnv;

TEST(ProcessEnvironment, VariablesAreTheProcesssOwn) {
  std::unique_ptr<Environment> env = makeEnvironment();
  ScopedEnv clean("LUMESDALE_TEST_VAR", std::nullopt);
  EXPECT_EQ(env->lookup("LUMESDALE_TEST_VAR"), std::nullopt);
  EXPECT_EQ(env->get("LUMESDALE_TEST_VAR"), "");
  ASSERT_TRUE(env->set("LUMESDALE_TEST_VAR", "").ok());
  EXPECT_EQ(env->lookup("LUMESDALE_TEST_VAR"), std::optional<std::string>(""));
  ASSERT_TRUE(env->set("LUMESDALE_TEST_VAR", "valor ✓").ok());
  EXPECT_EQ(lookupEnv("LUMESDALE_TEST_VAR"), std::optional<std::string>("valor ✓"));
  ASSERT_TRUE(env->unset("LUMESDALE_TEST_VAR").ok());
  ASSERT_TRUE(env->unset("LUMESDALE_TEST_VAR").ok()) << "removing an absent one succeeds";
  EXPECT_EQ(lookupEnv("LUMESDALE_TEST_VAR"), std::nullopt);
}

TEST(ProcessEnvironment, UserConfigurationFolder) {
  std::unique_ptr<Environment> env = makeEnvironment();
#ifdef _WIN32
  ScopedEnv appData("APPDATA", "C:\\Users\\ana\\AppData\\Roaming");
  EXPECT_EQ(env->userConfigDir().value(), "C:\\Users\\ana\\AppData\\Roaming");
#else
  {
    ScopedEnv xdg("XDG_CONFIG_HOME", "/cfg");
    EXPECT_EQ(env->userConfigDir().value(), "/cfg");
  }
  ScopedEnv relativeXdg("XDG_CONFIG_HOME", "cfg");  // not absolute: ignored
  {
    ScopedEnv home("HOME", "/home/ana");
    EXPECT_EQ(env->userConfigDir().value(), "/home/ana/.config");
  }
  ScopedEnv noHome("HOME", std::nullopt);
  Result<std::string> none = env->userConfigDir();
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().message(), "pasta de configuração do usuário desconhecida");
#endif
}

TEST(ProcessEnvironment, TemporaryFolderHasNoTrailingSeparator) {
  std::unique_ptr<Environment> env = makeEnvironment();
#ifdef _WIN32
  const std::string t = env->tempDir();
  ASSERT_FALSE(t.empty());
  EXPECT_TRUE(t.size() == 3 || (t.back() != '\\' && t.back() != '/')) << t;
#else
  {
    ScopedEnv tmp("TMPDIR", "/var/tmp//");
    EXPECT_EQ(env->tempDir(), "/var/tmp");
  }
  ScopedEnv unset("TMPDIR", std::nullopt);
  EXPECT_EQ(env->tempDir(), "/tmp");
#endif
}

}  // namespace
}  // namespace platform
