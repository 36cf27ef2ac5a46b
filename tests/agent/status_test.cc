#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "agent/agent.h"
#include "support/test_agent.h"
#include "wire/message.h"

namespace agent {
namespace {

wire::Message kickMessage() {
  wire::Message m;
  m.Type = "kick";
  return m;
}

AgentConfig baseConfig() {
  AgentConfig c = testsupport::testConfig();
  c.installSupported = true;
  return c;
}

TEST(AgentStatus, FreshRecordShowsOnlyWhatIsSet) {
  struct Case {
    int line;
    std::string defaultRelay, defaultKey;
    bool installSupported, installed;
    std::string json;
  };
  const Case cases[] = {
      // No relay in the build: no "relay", not configured; a standalone copy may install.
      {__LINE__, "", "", true, false,
       R"({"type":"status","id":"123456789012","code":"87654321","action":"parado","canInstall":true})"},
      // Relay and key in the build: configured even while sharing is off.
      {__LINE__, "wss://relay.example/remote", "ab", true, false,
       R"({"type":"status","id":"123456789012","code":"87654321","action":"parado",)"
       R"("configured":true,"relay":"wss://relay.example/remote","canInstall":true})"},
      // A relay without a key is not configured.
      {__LINE__, "wss://relay.example/remote", "", true, false,
       R"({"type":"status","id":"123456789012","code":"87654321","action":"parado",)"
       R"("relay":"wss://relay.example/remote","canInstall":true})"},
      // The installed copy does not offer installation.
      {__LINE__, "", "", true, true,
       R"({"type":"status","id":"123456789012","code":"87654321","action":"parado","installed":true})"},
      // A build that cannot install never offers it.
      {__LINE__, "", "", false, false,
       R"({"type":"status","id":"123456789012","code":"87654321","action":"parado"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    AgentConfig cfg = baseConfig();
    cfg.defaultRelay = c.defaultRelay;
    cfg.defaultAccessKey = c.defaultKey;
    cfg.installSupported = c.installSupported;
    const bool installed = c.installed;
    cfg.runningInstalled = [installed] { return installed; };
    Agent a(cfg, platform::Facilities{});
    EXPECT_EQ(wire::toJson(a.status()), c.json);
  }
}

// The panel page and the tray know the state by exactly these words.
TEST(AgentStatus, EachStateGoesOutAsItsWord) {
  const struct {
    State state;
    std::string_view word;
  } cases[] = {
      {State::kStopped, "parado"},          {State::kConnecting, "conectando"}, {State::kReady, "pronto"},
      {State::kAwaitingApproval, "pedido"}, {State::kInSession, "em sessão"},   {State::kDisconnected, "desconectado"},
  };
  Agent a(baseConfig(), platform::Facilities{});
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.word));
    {
      std::lock_guard lock(a.mu);
      a.state = c.state;
    }
    EXPECT_EQ(a.status().Action, c.word);
  }
}

TEST(AgentStatus, EveryKeyComesFromItsField) {
  AgentConfig cfg = baseConfig();
  cfg.defaultRelay = "wss://relay.example/remote";
  cfg.defaultAccessKey = "ab";
  cfg.runningInstalled = [] { return true; };
  Agent a(cfg, platform::Facilities{});
  {
    std::lock_guard lock(a.mu);
    a.state = State::kInSession;
    a.relay = "wss://outro.example/remote";
    a.failure = "falha de captura";
    a.viewer = true;
    a.width = 1920;
    a.height = 1080;
    a.received = "relatório.pdf";
    a.unattended = true;
    a.chat.resize(3);
    a.accessKey = "segredo-do-relay";  // never part of the snapshot
    a.owner = "0123456789abcdef0123456789abcdef";
  }
  wire::Message m = a.status();
  EXPECT_EQ(m.Type, "status");
  EXPECT_EQ(m.Id, "123456789012");
  EXPECT_EQ(m.Code, "87654321");
  EXPECT_EQ(m.Action, "em sessão");
  EXPECT_EQ(m.Relay, "wss://outro.example/remote");
  EXPECT_EQ(m.Error, "falha de captura");
  EXPECT_TRUE(m.Connected);
  EXPECT_EQ(m.Width, 1920);
  EXPECT_EQ(m.Height, 1080);
  EXPECT_TRUE(m.Configured);
  EXPECT_EQ(m.Text, "relatório.pdf");
  EXPECT_TRUE(m.Installed);
  EXPECT_FALSE(m.CanInstall);
  EXPECT_TRUE(m.Unattended);
  EXPECT_EQ(m.Size, 3);
  std::string json = wire::toJson(m);
  EXPECT_EQ(json.find("segredo-do-relay"), std::string::npos);
  EXPECT_EQ(json.find("0123456789abcdef"), std::string::npos);
}

TEST(AgentStatus, ClearCaptureFailureLeavesOtherFailures) {
  struct Case {
    int line;
    std::string failure, captureError;
    bool captureFailed;
    std::string after;
  };
  const Case cases[] = {
      {__LINE__, "tela indisponível", "tela indisponível", true, ""},
      // A registration error replaced the capture failure meanwhile: it stays.
      {__LINE__, "Servidor cheio", "tela indisponível", true, "Servidor cheio"},
      // No capture failure pending: even an equal text stays.
      {__LINE__, "tela indisponível", "tela indisponível", false, "tela indisponível"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    Agent a(baseConfig(), platform::Facilities{});
    {
      std::lock_guard lock(a.mu);
      a.failure = c.failure;
      a.captureError = c.captureError;
      a.captureFailed = c.captureFailed;
    }
    a.clearCaptureFailure();
    std::lock_guard lock(a.mu);
    EXPECT_EQ(a.failure, c.after);
    EXPECT_FALSE(a.captureFailed);
  }
}

TEST(AgentStatus, SendWithoutConnectionFails) {
  Agent a(baseConfig(), platform::Facilities{});
  Status st = a.sendJson(kickMessage());
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().message(), "desconectado");
  a.stop();
  st = a.send(platform::Connection::Kind::kBinary, "x");
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().message(), "desconectado");
}

TEST(AgentQuit, RaisedOnceFromManyThreads) {
  Agent a(baseConfig(), platform::Facilities{});
  EXPECT_FALSE(a.quitSignal()->closed());
  std::vector<std::thread> raisers;
  for (int i = 0; i < 4; ++i) raisers.emplace_back([&a] { a.raiseQuit(); });
  for (std::thread& t : raisers) t.join();
  EXPECT_TRUE(a.quitSignal()->closed());
  a.raiseQuit();  // harmless afterwards
  EXPECT_TRUE(a.quitSignal()->waitFor(std::chrono::seconds(0)));
}

}  // namespace
}  // namespace agent
