#include "agent/machine/identity.h"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <thread>

#include "agent/agent.h"
#include "agent/panel/panel_server.h"
#include "fakes/fake_facilities.h"
#include "platform/paths.h"

namespace {

using platform::joinPath;

const agent::IdentityRetry kQuickRetry{10, std::chrono::milliseconds(1)};

// The identity file of a test, on a disk in memory: TELLVANE_IDENTITY_FILE
// points into a folder that does not exist yet. An agent built on `os`
// takes the disk and the environment along; `files` and `env` reach them
// for as long as that agent lives.
struct IdentityFile {
  fakes::FakeFacilities os;
  fakes::FakeFileSystem& files = os.files;
  fakes::FakeEnvironment& env = os.env;
  std::string folder = joinPath(fakes::kHomeFolder, "a");
  std::string path = joinPath(folder, "identity.json");

  IdentityFile() { (void)env.set("TELLVANE_IDENTITY_FILE", path); }

  void write(const std::string& text) const { files.writeFile(path, text); }
  std::string read() const { return files.contents(path).value_or("<nenhum>"); }
  Result<agent::Identity> readOrCreate() const { return agent::readOrCreateIdentity(files, env, kQuickRetry); }
  Status save(const agent::Identity& id) const { return agent::saveIdentity(files, env, id); }
};

bool isDigits(const std::string& s) { return s.find_first_not_of("0123456789") == std::string::npos; }

TEST(Identity, EncodesCompactlyLeavingOutEmptyOwnerAndFalseFlag) {
  struct Case {
    int line;
    agent::Identity id;
    std::string json;
  };
  const Case cases[] = {
      {__LINE__, {"012345678901", "00000001", "ab", false}, R"({"id":"012345678901","password":"00000001","owner":"ab"})"},
      {__LINE__, {"012345678901", "00000001", "", true}, R"({"id":"012345678901","password":"00000001","unattended":true})"},
      {__LINE__, {"", "", "", false}, R"({"id":"","password":""})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(agent::encodeIdentity(c.id), c.json);
  }
}

TEST(Identity, DecodesLikeThePeers) {
  Result<agent::Identity> id = agent::decodeIdentity(
      R"({"ID":"111111111111","Password":"x","password":"22222222","OWNER":null,"extra":[1,{}],"Unattended":true})");
  ASSERT_TRUE(id.ok()) << id.error().message();
  EXPECT_EQ(id->Id, "111111111111");
  EXPECT_EQ(id->Password, "22222222");
  EXPECT_EQ(id->Owner, "");
  EXPECT_TRUE(id->Unattended);

  for (std::string bad : {R"({"id":111111111111,"password":"22222222"})", R"({"id":"1","unattended":"true"})",
                          R"(["111111111111"])", R"({"id":"111111111111"} x)", "", "{"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(agent::decodeIdentity(bad).ok());
  }
}

TEST(Identity, ValidOnlyWithTwelveAndEightAsciiDigits) {
  struct Case {
    int line;
    std::string id, code;
    bool valid;
  };
  const Case cases[] = {
      {__LINE__, "000000000000", "00000000", true},
      {__LINE__, "01234567890", "12345678", false},    // 11 digits
      {__LINE__, "0123456789012", "12345678", false},  // 13 digits
      {__LINE__, "012345678901", "1234567a", false},
      {__LINE__, "012345678901", "1234567", false},
      {__LINE__, "01234567890 ", "12345678", false},
      {__LINE__, "0123456789\xd9\xa1", "12345678", false},  // 12 bytes, one an Arabic-Indic digit
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(agent::validIdentity({c.id, c.code, "", false}), c.valid);
  }
}

TEST(Identity, CreatesMissingFileInNewFolder) {
  IdentityFile f;
  Result<agent::Identity> id = f.readOrCreate();
  ASSERT_TRUE(id.ok()) << id.error().message();
  EXPECT_TRUE(agent::validIdentity(*id));
  EXPECT_EQ(id->Owner.size(), 32u);
  EXPECT_EQ(id->Owner.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_FALSE(id->Unattended);
  EXPECT_EQ(f.read(), agent::encodeIdentity(*id));
  EXPECT_FALSE(f.files.exists(f.path + ".tmp"));

  // The next start reads the same identity.
  Result<agent::Identity> again = f.readOrCreate();
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(agent::encodeIdentity(*again), agent::encodeIdentity(*id));
}

TEST(Identity, ReplacesInvalidFileWithNewIdentity) {
  for (std::string content : {R"({"id":"01234567890","password":"12345678","owner":"0123456789abcdef0123456789abcdef"})",
                              R"({"id":"012345678901","password":"1234567x"})", "not json",
                              R"({"id":"012345678901","password":12345678})"}) {
    SCOPED_TRACE(content);
    IdentityFile f;
    f.write(content);
    Result<agent::Identity> id = f.readOrCreate();
    ASSERT_TRUE(id.ok());
    EXPECT_TRUE(agent::validIdentity(*id));
    EXPECT_NE(id->Id, "012345678901");
    EXPECT_EQ(f.read(), agent::encodeIdentity(*id));
  }
}

TEST(Identity, DrawsOwnerAndKeepsTheRest) {
  for (std::string owner : {"", "short"}) {
    SCOPED_TRACE(owner);
    IdentityFile f;
    f.write(R"({"id":"000000000042","password":"00000007","owner":")" + owner + R"(","unattended":true})");
    Result<agent::Identity> id = f.readOrCreate();
    ASSERT_TRUE(id.ok());
    EXPECT_EQ(id->Id, "000000000042");
    EXPECT_EQ(id->Password, "00000007");
    EXPECT_TRUE(id->Unattended);
    EXPECT_EQ(id->Owner.size(), 32u);
    EXPECT_EQ(f.read(), agent::encodeIdentity(*id));
  }
}

TEST(Identity, KeepsValidFileAsItIs) {
  IdentityFile f;
  const std::string text = R"({"password":"99999999","id":"123456789012","owner":"0123456789abcdef0123456789abcdef"})";
  f.write(text);
  Result<agent::Identity> id = f.readOrCreate();
  ASSERT_TRUE(id.ok());
  EXPECT_EQ(id->Id, "123456789012");
  EXPECT_EQ(id->Owner, "0123456789abcdef0123456789abcdef");
  EXPECT_EQ(f.read(), text);
}

TEST(Identity, UnreadableFileIsAnErrorAfterRetries) {
  IdentityFile f;
  // A folder where the file should be: it exists but cannot be read.
  f.files.makeFolder(f.path);
  Result<agent::Identity> id = f.readOrCreate();
  ASSERT_FALSE(id.ok());
  EXPECT_EQ(id.error().message().rfind("identidade da máquina inacessível: ", 0), 0u) << id.error().message();
}

// A folder in the way of the temporary file makes every save fail.
void blockSaves(const IdentityFile& f) { f.files.makeFolder(f.path + ".tmp"); }

TEST(Identity, FailedSaveStillGivesAnIdentity) {
  IdentityFile f;
  blockSaves(f);
  Result<agent::Identity> id = f.readOrCreate();
  ASSERT_TRUE(id.ok()) << id.error().message();
  EXPECT_TRUE(agent::validIdentity(*id));
  EXPECT_FALSE(f.files.exists(f.path));
  EXPECT_FALSE(f.save(*id).ok());
}

// Where the environment's folders are is the platform's (its tests); here,
// which of them the file goes in.
TEST(Identity, PathRules) {
  fakes::FakeEnvironment env;
  const std::string config = joinPath(fakes::kHomeFolder, "config");
  env.setUserConfigDir(config);
  (void)env.set("TELLVANE_IDENTITY_FILE", "relative/x.json");
  EXPECT_EQ(agent::identityPath(env), "relative/x.json");
  (void)env.set("TELLVANE_IDENTITY_FILE", "");  // as if unset
  const std::string tail = joinPath("Tellvane", "identity.json");
  EXPECT_EQ(agent::identityPath(env), joinPath(config, tail));
  env.setUserConfigDir(std::nullopt);
  EXPECT_EQ(agent::identityPath(env), joinPath(env.tempDir(), tail));
}

TEST(Identity, RandomValues) {
  for (size_t n : {0, 1, 8, 12, 100}) {
    std::string d = agent::randomDigits(n);
    EXPECT_EQ(d.size(), n);
    EXPECT_TRUE(isDigits(d)) << d;
  }
  std::string a = agent::randomSecret(), b = agent::randomSecret();
  EXPECT_EQ(a.size(), 48u);
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(a, b);
  // Every digit appears, 0 included, in a long draw.
  std::string many = agent::randomDigits(2000);
  for (char c = '0'; c <= '9'; ++c) EXPECT_NE(many.find(c), std::string::npos) << c;
}

agent::AgentConfig configOf(const agent::Identity& id) {
  agent::AgentConfig cfg;
  cfg.id = id.Id;
  cfg.code = id.Password;
  cfg.ownerToken = id.Owner;
  return cfg;
}

TEST(Identity, NewPasswordWhileSharingIsOff) {
  IdentityFile f;
  agent::Identity old{"555555555555", "11111111", "0123456789abcdef0123456789abcdef", false};
  ASSERT_TRUE(f.save(old).ok());
  agent::Agent a(configOf(old), f.os.take());

  ASSERT_TRUE(agent::newPassword(a).ok());
  std::string code;
  {
    std::lock_guard lock(a.mu);
    code = a.code;
    EXPECT_EQ(a.state, agent::State::kStopped);
    EXPECT_EQ(a.cancel, nullptr);
  }
  EXPECT_EQ(code.size(), 8u);
  EXPECT_TRUE(isDigits(code));
  EXPECT_EQ(f.read(), agent::encodeIdentity({old.Id, code, old.Owner, false}));
}

TEST(Identity, NewPasswordThatCannotBeSavedChangesNothing) {
  IdentityFile f;
  agent::Identity old{"555555555555", "11111111", "0123456789abcdef0123456789abcdef", false};
  ASSERT_TRUE(f.save(old).ok());
  blockSaves(f);
  agent::Agent a(configOf(old), f.os.take());
  Status s = agent::newPassword(a);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().message(), "não foi possível gravar a nova senha");
  {
    std::lock_guard lock(a.mu);
    EXPECT_EQ(a.code, "11111111");
  }
  EXPECT_EQ(f.read(), agent::encodeIdentity(old));
}

// The panel's unattended switch, through the route as the page calls it.
int switchUnattended(agent::Agent& a, const agent::PanelHandler& routes, bool enabled) {
  agent::PanelRequest r;
  r.method = "POST";
  r.path = "/api/unattended";
  r.host = "127.0.0.1:47823";
  r.token = a.config.csrf;
  const std::string body = enabled ? R"({"enabled":true})" : R"({"enabled":false})";
  r.readBody = [body](size_t) -> Result<std::string> { return body; };
  return routes(r).status;
}

TEST(Identity, NewCodeAndUnattendedSwitchAtOnceLeaveFileAndMemoryAgreeing) {
  IdentityFile f;
  agent::Identity old{"555555555555", "11111111", "0123456789abcdef0123456789abcdef", false};
  ASSERT_TRUE(f.save(old).ok());
  agent::AgentConfig cfg = configOf(old);
  cfg.csrf = std::string(48, 'c');
  cfg.runningInstalled = [] { return true; };
  agent::Agent a(cfg, f.os.take());
  const agent::PanelHandler routes = agent::panelRoutes(a);

  for (int round = 0; round < 300; ++round) {
    SCOPED_TRACE(round);
    const bool enabled = round % 2 == 0;
    std::atomic<bool> go{false};
    Status drawn;
    int answer = 0;
    std::thread code([&] {
      while (!go) std::this_thread::yield();
      drawn = agent::newPassword(a);
    });
    std::thread flag([&] {
      while (!go) std::this_thread::yield();
      answer = switchUnattended(a, routes, enabled);
    });
    go = true;
    code.join();
    flag.join();
    ASSERT_TRUE(drawn.ok()) << drawn.error().message();
    ASSERT_EQ(answer, 204);
    agent::Identity memory;
    {
      std::lock_guard lock(a.mu);
      memory = {a.id, a.code, a.owner, a.unattended};
    }
    ASSERT_EQ(memory.Unattended, enabled);
    // Whichever came second kept the other's value: the file holds both.
    ASSERT_EQ(f.read(), agent::encodeIdentity(memory));
  }
}

}  // namespace
