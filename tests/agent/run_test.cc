#include "agent/run.h"

#include <gtest/gtest.h>

#include "platform/env.h"

namespace {

// Takes a plain function pointer, so the lambdas passed in cannot capture. It keeps a set of
// options to one expression inside a table row.
agent::Options opts(void (*set)(agent::Options&)) {
  agent::Options o;
  set(o);
  return o;
}

TEST(RunMode, DispatchOrder) {
  using agent::RunMode;
  const agent::RunFacts plain{};
  // Filled by position: reordering the fields of RunFacts would change these cases without a
  // compile error.
  const agent::RunFacts installerFile{true, false, false};
  const agent::RunFacts installedCopy{true, true, false};
  const agent::RunFacts nextToInstalled{false, false, true};
  struct Case {
    int line;
    agent::Options o;
    agent::RunFacts facts;
    RunMode mode;
  };
  // Rows that set several options fix the priority: watchdog, then install or uninstall, then
  // service, and only then the facts. session and embedded skip both the installer and the
  // already-installed notice; noBrowser does not skip the notice.
  const Case cases[] = {
      {__LINE__, {}, plain, RunMode::kAgent},
      {__LINE__, opts([](auto& o) { o.updateWatchdog = o.install = o.service = true; }), plain, RunMode::kWatchdog},
      {__LINE__, opts([](auto& o) { o.uninstall = o.service = true; }), plain, RunMode::kInstallFlags},
      {__LINE__, opts([](auto& o) { o.install = true; }), nextToInstalled, RunMode::kInstallFlags},
      {__LINE__, opts([](auto& o) { o.service = o.session = true; }), plain, RunMode::kService},
      {__LINE__, {}, installerFile, RunMode::kInstaller},
      {__LINE__, opts([](auto& o) { o.session = true; }), installerFile, RunMode::kAgent},
      {__LINE__, opts([](auto& o) { o.embedded = true; }), installerFile, RunMode::kAgent},
      {__LINE__, {}, installedCopy, RunMode::kAgent},
      {__LINE__, {}, nextToInstalled, RunMode::kAlreadyInstalled},
      {__LINE__, opts([](auto& o) { o.noBrowser = true; }), nextToInstalled, RunMode::kAlreadyInstalled},
      {__LINE__, opts([](auto& o) { o.session = true; }), nextToInstalled, RunMode::kAgent},
      {__LINE__, opts([](auto& o) { o.embedded = true; }), nextToInstalled, RunMode::kAgent},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(agent::chooseRunMode(c.o, c.facts), c.mode);
  }
}

TEST(RunMode, ControlTokenIsTakenOutOfTheEnvironment) {
  (void)platform::setEnv("TELLVANE_CONTROL_TOKEN", std::string(31, 'k'));
  // 31 characters are one short of the minimum; the 32 below are just enough.
  Result<std::string> shortToken = agent::takeControlToken();
  ASSERT_FALSE(shortToken.ok());
  EXPECT_EQ(shortToken.error().message(), "TELLVANE_CONTROL_TOKEN ausente ou curto");

  (void)platform::unsetEnv("TELLVANE_CONTROL_TOKEN");
  EXPECT_FALSE(agent::takeControlToken().ok());

  (void)platform::setEnv("TELLVANE_CONTROL_TOKEN", std::string(32, 'k'));
  Result<std::string> token = agent::takeControlToken();
  ASSERT_TRUE(token.ok());
  EXPECT_EQ(*token, std::string(32, 'k'));
  // Taking the token removes it, so processes started later do not inherit it.
  EXPECT_FALSE(platform::lookupEnv("TELLVANE_CONTROL_TOKEN").has_value());
}

}  // namespace
