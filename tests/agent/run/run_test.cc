#include "agent/run/run.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "agent/panel/instance.h"
#include "fakes/fake_facilities.h"
#include "platform/paths.h"
#include "support/temp_folder.h"
#include "support/scoped_env.h"

namespace {

agent::Options opts(void (*set)(agent::Options&)) {
  agent::Options o;
  set(o);
  return o;
}

TEST(RunMode, DispatchOrder) {
  using agent::RunMode;
  const agent::RunFacts plain{};
  const agent::RunFacts installerFile{true, false, false};
  const agent::RunFacts installedCopy{true, true, false};
  const agent::RunFacts nextToInstalled{false, false, true};
  struct Case {
    int line;
    agent::Options o;
    agent::RunFacts facts;
    RunMode mode;
  };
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

TEST(RunMode, OnlyAPlainStartOffersADownload) {
  EXPECT_TRUE(agent::offersDownload(opts([](auto&) {})));
  EXPECT_TRUE(agent::offersDownload(opts([](auto& o) { o.relay = "wss://relay.example/remote"; })));
  EXPECT_FALSE(agent::offersDownload(opts([](auto& o) { o.session = true; })));
  EXPECT_FALSE(agent::offersDownload(opts([](auto& o) { o.embedded = true; })));
  EXPECT_FALSE(agent::offersDownload(opts([](auto& o) { o.noBrowser = true; })));
}

TEST(RunMode, ControlTokenIsTakenOutOfTheEnvironment) {
  fakes::FakeEnvironment env;
  (void)env.set("TELLVANE_CONTROL_TOKEN", std::string(31, 'k'));
  Result<std::string> shortToken = agent::takeControlToken(env);
  ASSERT_FALSE(shortToken.ok());
  EXPECT_EQ(shortToken.error().message(), "TELLVANE_CONTROL_TOKEN ausente ou curto");

  (void)env.unset("TELLVANE_CONTROL_TOKEN");
  EXPECT_FALSE(agent::takeControlToken(env).ok());

  (void)env.set("TELLVANE_CONTROL_TOKEN", std::string(32, 'k'));
  Result<std::string> token = agent::takeControlToken(env);
  ASSERT_TRUE(token.ok());
  EXPECT_EQ(*token, std::string(32, 'k'));
  EXPECT_FALSE(env.lookup("TELLVANE_CONTROL_TOKEN").has_value());
}

// The claim is part of the preparation: a start that loses it ends before
// it looks at anything else (a session helper must not use up the
// installer's request to show the panel), and embedded starts never claim.
TEST(RunMode, AStartThatLosesTheInstanceClaimEnds) {
  // The claim is the real one, on this session's named objects (on Linux
  // below XDG_RUNTIME_DIR); the identity and the token come from the fakes.
  testsupport::TempFolder folder;
#ifndef _WIN32
  testsupport::ScopedEnv runtime("XDG_RUNTIME_DIR", folder.path());
#endif
  fakes::FakeFacilities os;
  // A machine ID of this test's own: the claim stays held until the test
  // program ends.
  const std::string id =
      std::to_string(100000000000LL + std::chrono::steady_clock::now().time_since_epoch().count() % 900000000000LL);
  const std::string file = platform::joinPath(fakes::kHomeFolder, "identity.json");
  os.files.writeFile(file, R"({"id":")" + id + R"(","password":"12345678"})");
  (void)os.env.set("TELLVANE_IDENTITY_FILE", file);
  const platform::Facilities set = os.take();
  ASSERT_TRUE(agent::claimInstance(id, base::Duration::zero()));

  EXPECT_FALSE(agent::prepareAgentStart(agent::Options{}, set).has_value());

  (void)os.env.set("TELLVANE_CONTROL_TOKEN", std::string(32, 'k'));
  std::optional<agent::AgentStart> embedded =
      agent::prepareAgentStart(opts([](auto& o) { o.embedded = true; }), set);
  ASSERT_TRUE(embedded.has_value());
  EXPECT_EQ(embedded->identity.Id, id);
  EXPECT_TRUE(embedded->embedded);
}

}  // namespace
