#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "agent/agent.h"
#include "fakes/fake_transport.h"
#include "support/eventually.h"
#include "support/test_agent.h"
#include "wire/message.h"

namespace agent {
namespace {

wire::Message kickMessage() {
  wire::Message m;
  m.Type = "kick";
  return m;
}

using std::chrono::milliseconds;
using std::chrono::seconds;

using testsupport::eventually;
using testsupport::kLimit;
constexpr const char* kRelay = "ws://127.0.0.1:8080/remote";

// An agent wired to a scripted relay link, with waits in milliseconds.
struct Harness : testsupport::TestAgent {
  explicit Harness(bool installed = false, base::Duration registerWait = seconds(10))
      : TestAgent(config(installed, this), timings(registerWait), {fakes::Facility::kTransport}) {}
  ~Harness() { finish(); }

  static AgentConfig config(bool installed, Harness* self) {
    AgentConfig cfg = testsupport::testConfig();
    cfg.defaultAccessKey = "chave-padrao";
    cfg.hostName = [] { return std::string("PC-SALA"); };
    cfg.runningInstalled = [installed] { return installed; };
    // Asked only once sharing starts, when the harness is whole.
    cfg.fingerprint = [self] {
      if (self->fingerprints++ == 0 && self->slowFingerprint) self->slowFingerprint->waitFor(kLimit);
      return std::vector<std::string>{"aa11", "bb22"};
    };
    return cfg;
  }
  static Timings timings(base::Duration registerWait) {
    Timings t;
    t.registerWait = registerWait;
    t.backoffInitial = milliseconds(20);
    t.backoffCap = milliseconds(150);
    t.backoffReset = seconds(60);
    return t;
  }

  State state() {
    std::lock_guard lock(agent->mu);
    return agent->state;
  }
  std::string failure() {
    std::lock_guard lock(agent->mu);
    return agent->failure;
  }
  // Polls until the state word is `want` (bounded).
  bool waitState(State want) {
    return eventually([&] { return state() == want; });
  }
  // Starts sharing and brings the session to "pronto" on the scripted link.
  std::shared_ptr<fakes::FakeConnection> registered() {
    auto c = transport.expectConnection();
    EXPECT_TRUE(agent->start(kRelay, "").ok());
    EXPECT_TRUE(c->waitWritten(1, kLimit));
    c->pushText(R"({"type":"registered"})");
    EXPECT_TRUE(waitState(State::kReady));
    EXPECT_TRUE(c->waitDrained(kLimit));
    return c;
  }

  // When set before the first start, the first registration's fingerprint
  // waits for it: a slow registration.
  base::SignalPtr slowFingerprint;
  std::atomic<int> fingerprints{0};
};

TEST(RelaySession, RegisterMessageCarriesTheIdentity) {
  struct Case {
    int line;
    bool installed;
    std::string json;
  };
  const Case cases[] = {
      {__LINE__, false,
       R"({"type":"register","id":"123456789012","code":"0123456789abcdef0123456789abcdef",)"
       R"("accessKey":"chave","platform":"windows","name":"PC-SALA","fp":["aa11","bb22"],"version":"0.8.12"})"},
      {__LINE__, true,
       R"({"type":"register","id":"123456789012","code":"0123456789abcdef0123456789abcdef",)"
       R"("accessKey":"chave","platform":"windows","name":"PC-SALA","installed":true,"fp":["aa11","bb22"],)"
       R"("version":"0.8.12"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    Harness h(c.installed);
    auto conn = h.transport.expectConnection();
    ASSERT_TRUE(h.agent->start("ws://localhost:9000/remote//", "chave").ok());
    ASSERT_TRUE(conn->waitWritten(1, kLimit));
    EXPECT_EQ(h.transport.dialled().at(0), "ws://localhost:9000/remote/agent");
    auto frames = conn->written();
    EXPECT_EQ(frames[0].kind, platform::Connection::Kind::kText);
    EXPECT_EQ(frames[0].data, c.json);
    // The access code never leaves for the relay.
    EXPECT_EQ(frames[0].data.find("87654321"), std::string::npos);
    EXPECT_EQ(h.state(), State::kConnecting);
  }
}

TEST(RelaySession, EmptyKeyTakesTheBuildDefault) {
  Harness h;
  auto conn = h.transport.expectConnection();
  ASSERT_TRUE(h.agent->start(kRelay, "").ok());
  ASSERT_TRUE(conn->waitWritten(1, kLimit));
  Result<wire::Message> reg = wire::fromJson(conn->written()[0].data);
  ASSERT_TRUE(reg.ok());
  EXPECT_EQ(reg->AccessKey, "chave-padrao");
  std::lock_guard lock(h.agent->mu);
  EXPECT_EQ(h.agent->relay, kRelay);
}

TEST(RelaySession, RegisteredMeansReadyAndADropReconnects) {
  Harness h;
  auto first = h.registered();
  EXPECT_EQ(h.failure(), "");
  auto second = h.transport.expectConnection();
  {
    std::lock_guard lock(h.agent->mu);
    h.agent->state = State::kInSession;  // as admission leaves it
    h.agent->viewer = true;
    h.agent->chat.resize(2);
  }
  const uint64_t gen = [&] {
    std::lock_guard lock(h.agent->mu);
    return h.agent->peer.gen;
  }();
  first->drop();
  // The viewer is ended and the agent connects again.
  ASSERT_TRUE(second->waitWritten(1, kLimit));
  EXPECT_EQ(h.transport.dialled().size(), 2u);
  EXPECT_EQ(h.transport.dialled()[1], "ws://127.0.0.1:8080/remote/agent");
  {
    std::lock_guard lock(h.agent->mu);
    EXPECT_EQ(h.agent->state, State::kConnecting);
    EXPECT_FALSE(h.agent->viewer);
    EXPECT_TRUE(h.agent->chat.empty());
    EXPECT_GT(h.agent->peer.gen, gen);
  }
  second->pushText(R"({"type":"registered"})");
  EXPECT_TRUE(h.waitState(State::kReady));
}

TEST(RelaySession, RefusalsShowTheRelayTextAndTwoEndRetrying) {
  struct Case {
    int line;
    std::string error;
    bool final;
  };
  const Case cases[] = {
      {__LINE__, "Acesso ao servidor negado", true},
      {__LINE__, "Identificação inválida", true},
      {__LINE__, "Servidor cheio", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    Harness h;
    auto conn = h.transport.expectConnection();
    ASSERT_TRUE(h.agent->start(kRelay, "").ok());
    ASSERT_TRUE(conn->waitWritten(1, kLimit));
    conn->pushText(R"({"type":"error","error":")" + c.error + R"("})");
    if (c.final) {
      ASSERT_TRUE(h.waitState(State::kDisconnected));
      EXPECT_EQ(h.failure(), c.error);
      EXPECT_TRUE(h.agent->waitLoopsDone(kLimit));  // the loop ended on its own
      EXPECT_EQ(h.transport.dialled().size(), 1u);
      EXPECT_EQ(h.agent->status().Action, "desconectado");
      // Sharing still counts as on; a new start tries again.
      {
        std::lock_guard lock(h.agent->mu);
        EXPECT_NE(h.agent->cancel, nullptr);
      }
      auto again = h.transport.expectConnection();
      ASSERT_TRUE(h.agent->start(kRelay, "").ok());
      ASSERT_TRUE(again->waitWritten(1, kLimit));
      EXPECT_EQ(h.state(), State::kConnecting);
      EXPECT_EQ(h.failure(), "");
    } else {
      // Shown, and retried after the back-off (the retry's dial fails here).
      ASSERT_TRUE(h.transport.waitDials(2, kLimit));
      EXPECT_TRUE(conn->closed());
      EXPECT_EQ(h.state(), State::kConnecting);
    }
  }
}

TEST(RelaySession, UnreachableRelayKeepsRetryingWithTheServerText) {
  Harness h;
  h.transport.expectFailure("conexão recusada");
  ASSERT_TRUE(h.agent->start(kRelay, "").ok());
  ASSERT_TRUE(h.transport.waitDials(4, kLimit));
  EXPECT_EQ(h.state(), State::kConnecting);
  EXPECT_EQ(h.failure(), "Servidor indisponível. Tentando de novo…");
  // The waits between dials grow (20, 40, 80 ms here); only the order is
  // checked, never the exact times.
  auto times = h.transport.dialTimes();
  EXPECT_GE(times[2] - times[1], milliseconds(40));
  EXPECT_GE(times[3] - times[2], milliseconds(80));
}

TEST(RelaySession, SilentRelayTimesOutAndRetries) {
  Harness h(false, milliseconds(50));
  auto conn = h.transport.expectConnection();
  auto next = h.transport.expectConnection();
  ASSERT_TRUE(h.agent->start(kRelay, "").ok());
  ASSERT_TRUE(next->waitWritten(1, kLimit));
  EXPECT_TRUE(conn->closed());
  EXPECT_EQ(h.state(), State::kConnecting);
  EXPECT_EQ(h.failure(), "");
}

TEST(RelaySession, AnswerThatIsNotJsonIsNotARegistration) {
  Harness h;
  auto conn = h.transport.expectConnection();
  auto next = h.transport.expectConnection();
  ASSERT_TRUE(h.agent->start(kRelay, "").ok());
  ASSERT_TRUE(conn->waitWritten(1, kLimit));
  conn->pushText("registered");
  ASSERT_TRUE(next->waitWritten(1, kLimit));
  EXPECT_EQ(h.state(), State::kConnecting);
}

TEST(RelaySession, BadFramesAreDroppedAndViewerEventsRouted) {
  Harness h;
  auto conn = h.registered();
  auto gen = [&] {
    std::lock_guard lock(h.agent->mu);
    return h.agent->peer.gen;
  };
  auto trusted = [&] {
    std::lock_guard lock(h.agent->mu);
    return h.agent->peer.trusted;
  };
  const uint64_t g0 = gen();
  conn->pushText("isto não é JSON");
  conn->pushText(R"([1,2])");
  conn->pushText(R"({"type":"viewer_joined","x":"1"})");  // wrong type for "x": dropped whole
  conn->pushText(R"({"type":"viewer_joined"} {})");       // a second value in the frame
  conn->pushText(R"({"type":"algo_novo"})");
  conn->pushBinary(std::string("\x01\x02\x03", 3));       // no admitted viewer: dropped
  ASSERT_TRUE(conn->waitDrained(kLimit));
  EXPECT_EQ(gen(), g0);
  EXPECT_EQ(h.state(), State::kReady);

  conn->pushText(R"({"TYPE":"viewer_joined","Trusted":true})");
  ASSERT_TRUE(conn->waitDrained(kLimit));
  EXPECT_GT(gen(), g0);  // the handshake opening ran
  EXPECT_TRUE(trusted());
  const uint64_t g1 = gen();
  conn->pushText(R"({"type":"viewer_joined"})");
  ASSERT_TRUE(conn->waitDrained(kLimit));
  EXPECT_GT(gen(), g1);
  EXPECT_FALSE(trusted());

  {
    std::lock_guard lock(h.agent->mu);
    h.agent->state = State::kAwaitingApproval;
  }
  const uint64_t g2 = gen();
  conn->pushText(R"({"type":"viewer_left"})");
  ASSERT_TRUE(conn->waitDrained(kLimit));
  EXPECT_GT(gen(), g2);
  EXPECT_EQ(h.state(), State::kReady);
  EXPECT_FALSE(conn->closed());
}

TEST(RelaySession, StopEndsEveryWaitPromptly) {
  // Unscaled registration wait: only stop can end it within the limit.
  {
    Harness h(false, seconds(60));
    auto conn = h.transport.expectConnection();
    ASSERT_TRUE(h.agent->start(kRelay, "").ok());
    ASSERT_TRUE(conn->waitWritten(1, kLimit));
    h.agent->stop();
    EXPECT_TRUE(h.agent->waitLoopsDone(kLimit));
    EXPECT_TRUE(conn->closed());
    EXPECT_EQ(h.state(), State::kStopped);
    EXPECT_EQ(h.failure(), "");
  }
  // In session with a viewer: "parado" stands although the viewer ends after.
  {
    Harness h;
    auto conn = h.registered();
    {
      std::lock_guard lock(h.agent->mu);
      h.agent->state = State::kInSession;
      h.agent->viewer = true;
    }
    h.agent->stop();
    EXPECT_TRUE(h.agent->waitLoopsDone(kLimit));
    EXPECT_EQ(h.state(), State::kStopped);
    EXPECT_EQ(h.transport.dialled().size(), 1u);
    Status st = h.agent->sendJson(kickMessage());
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().message(), "desconectado");
    std::lock_guard lock(h.agent->mu);
    EXPECT_FALSE(h.agent->viewer);
    EXPECT_TRUE(h.agent->accessKey.empty());
    EXPECT_EQ(h.agent->cancel, nullptr);
  }
  // A dial that completes just after stop: the link is dropped unused.
  {
    Harness h;
    auto conn = h.transport.expectConnection();
    h.transport.holdDials();
    ASSERT_TRUE(h.agent->start(kRelay, "").ok());
    ASSERT_TRUE(h.transport.waitDials(1, kLimit));
    h.agent->stop();
    h.transport.releaseDials();
    EXPECT_TRUE(h.agent->waitLoopsDone(kLimit));
    EXPECT_TRUE(conn->closed());
    EXPECT_TRUE(conn->written().empty());
    EXPECT_EQ(h.state(), State::kStopped);
    std::lock_guard lock(h.agent->mu);
    EXPECT_EQ(h.agent->conn, nullptr);
  }
  // During the back-off wait after a failed dial.
  {
    Harness h;
    ASSERT_TRUE(h.agent->start(kRelay, "").ok());
    ASSERT_TRUE(h.transport.waitDials(1, kLimit));
    h.agent->stop();
    EXPECT_TRUE(h.agent->waitLoopsDone(kLimit));
    EXPECT_EQ(h.state(), State::kStopped);
  }
}

TEST(RelaySession, StartAcceptsOnlyWellFormedWssOrLoopbackWs) {
  struct Case {
    int line;
    std::string address;
    const char* dialled;  // what the dialler gets; null: refused
  };
  const Case cases[] = {
      {__LINE__, "wss://relay.example/remote", "wss://relay.example/remote/agent"},
      {__LINE__, "wss://relay.example:8443/remote//", "wss://relay.example:8443/remote/agent"},
      {__LINE__, "wss://relay.example/remote#painel", "wss://relay.example/remote/agent"},
      {__LINE__, "ws://127.0.0.1:8080/remote", "ws://127.0.0.1:8080/remote/agent"},
      {__LINE__, "ws://localhost:8080", "ws://localhost:8080/agent"},
      {__LINE__, "ws://localhost/remote", nullptr},
      {__LINE__, "ws://relay.example:8080/remote", nullptr},
      {__LINE__, "ws://127.0.0.2:8080/remote", nullptr},
      {__LINE__, "ws://LOCALHOST:8080/remote", nullptr},
      {__LINE__, "https://relay.example/remote", nullptr},
      {__LINE__, "WSS://relay.example/remote", nullptr},
      {__LINE__, "WS://127.0.0.1:9/x", nullptr},
      // User information that a text prefix took for the loopback host.
      {__LINE__, "ws://localhost:1@127.0.0.2:9/remote", nullptr},
      {__LINE__, "ws://127.0.0.1:80@127.0.0.3:9/remote", nullptr},
      {__LINE__, "wss://user@host/x", nullptr},
      {__LINE__, "ws://127.0.0.1:/x", nullptr},
      {__LINE__, "wss://relay.example:/x", nullptr},
      {__LINE__, "ws://127.0.0.1:65536/x", nullptr},
      {__LINE__, "wss://relay.example:70000/x", nullptr},
      {__LINE__, "ws://localhost:80x/remote", nullptr},
      {__LINE__, "wss://relay example/remote", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    Result<platform::RelayAddress> r = checkRelayAddress(c.address);
    ASSERT_EQ(r.ok(), c.dialled != nullptr);
    if (r.ok()) {
      EXPECT_EQ(dialAddress(*r).url(), c.dialled);
    } else {
      EXPECT_EQ(r.error().message(), "use wss:// para conexão pela internet");
    }
  }

  // A refused start leaves the running session alone and dials nothing.
  Harness h;
  auto conn = h.registered();
  for (const char* refused : {"ws://relay.example:8080/remote", "ws://localhost:1@127.0.0.2:9/remote"}) {
    SCOPED_TRACE(refused);
    Status st = h.agent->start(refused, "");
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().message(), "use wss:// para conexão pela internet");
  }
  EXPECT_EQ(h.state(), State::kReady);
  EXPECT_FALSE(conn->closed());
  EXPECT_EQ(h.transport.dialled().size(), 1u);
  EXPECT_TRUE(h.agent->sendJson(kickMessage()).ok());
}

TEST(RelaySession, DialAddressDropsTrailingSlashes) {
  for (const char* relay : {"wss://r.example/remote", "wss://r.example/remote//"}) {
    SCOPED_TRACE(relay);
    EXPECT_EQ(dialAddress(*platform::parseRelayAddress(relay)).url(), "wss://r.example/remote/agent");
  }
  EXPECT_EQ(dialAddress(*platform::parseRelayAddress("ws://127.0.0.1:1/")).url(), "ws://127.0.0.1:1/agent");
}

TEST(RelaySession, NewStartReplacesTheRunningSession) {
  Harness h;
  auto first = h.registered();
  auto second = h.transport.expectConnection();
  ASSERT_TRUE(h.agent->start("ws://localhost:9/outro", "").ok());
  EXPECT_TRUE(first->waitClosed(kLimit));
  ASSERT_TRUE(second->waitWritten(1, kLimit));
  // The old session's end must not touch the new one.
  ASSERT_TRUE(second->waitDrained(kLimit));
  EXPECT_EQ(h.state(), State::kConnecting);
  second->pushText(R"({"type":"registered"})");
  EXPECT_TRUE(h.waitState(State::kReady));
  EXPECT_TRUE(h.agent->sendJson(kickMessage()).ok());
  EXPECT_TRUE(second->waitWritten(2, kLimit));
  EXPECT_EQ(first->written().size(), 1u);
}

TEST(RelaySession, AReplacedSessionWritesNothingOnTheNewConnection) {
  Harness h;
  h.slowFingerprint = base::makeSignal();
  auto first = h.transport.expectConnection();
  ASSERT_TRUE(h.agent->start(kRelay, "").ok());
  // The first session holds its connection and is still building its
  // registration when sharing restarts.
  ASSERT_TRUE(eventually([&] { return h.fingerprints.load() == 1; }));
  auto second = h.transport.expectConnection();
  ASSERT_TRUE(h.agent->start(kRelay, "").ok());
  ASSERT_TRUE(second->waitWritten(1, kLimit));
  h.slowFingerprint->close();
  // The late registration of the replaced session goes nowhere: a strict
  // relay would refuse a second one on the new connection.
  EXPECT_FALSE(second->waitWritten(2, milliseconds(300)));
  EXPECT_TRUE(first->written().empty());
  second->pushText(R"({"type":"registered"})");
  EXPECT_TRUE(h.waitState(State::kReady));
}

TEST(RelaySession, FailedWriteClosesTheLinkAndTheSessionEnds) {
  Harness h;
  auto conn = h.registered();
  auto next = h.transport.expectConnection();
  conn->failNextWrite("tempo de escrita esgotado");
  Status st = h.agent->sendJson(kickMessage());
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().message(), "tempo de escrita esgotado");
  EXPECT_TRUE(conn->closed());
  ASSERT_TRUE(next->waitWritten(1, kLimit));  // reconnected
}

}  // namespace
}  // namespace agent
