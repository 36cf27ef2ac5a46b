/*
 * Drives real WebSocket connections to a server inside the test process, and through a small
 * proxy, to pin down how a link is dialled, used and ended. Tests usually dial with mustDial,
 * write a message and read its echo; the failure tests call dial directly and compare the exact
 * error text. Where a read has to be pending while something else happens, Background runs it on a
 * second thread. Every test builds its own server and connection, so no state passes between them.
 */
#include "platform/transport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <set>
#include <thread>
#include <vector>

#include "support/ws_test_server.h"

namespace platform {
namespace {

using namespace std::chrono_literals;
using Kind = Connection::Kind;
using testsupport::TestProxy;
using testsupport::WsTestServer;

// Generous bounds: they only keep a broken build from hanging.
constexpr base::Duration kLong = 20s;

DialOptions testOptions() {
  DialOptions o;
  o.handshakeLimit = kLong;
  o.writeLimit = kLong;
  o.proxyEnvironment = ProxyEnvironment{};  // the machine's proxy variables stay out of it
  return o;
}

// Computed afresh at each call, so every read gets the full limit rather than sharing one
// deadline.
base::TimePoint soon() { return base::Clock::now() + kLong; }

// A failed dial is recorded but does not stop the test, and the result is then null, so callers
// must assert on it before use. The null last argument means that no stop signal can cancel the
// dial.
std::unique_ptr<Connection> mustDial(const std::string& url, const DialOptions& o = testOptions()) {
  auto c = makeTransport()->dial(url, o, nullptr);
  EXPECT_TRUE(c.ok()) << c.error().message();
  return c.ok() ? std::move(c.value()) : nullptr;
}

// Repeatable bytes for comparing large messages. The i / 251 term keeps the sequence from simply
// repeating every 256 bytes: byte 0 is 0, while byte 256 is 1. The result is not valid UTF-8 in
// general, so it belongs in binary frames.
std::string pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + i / 251) & 0xff);
  return s;
}

// Runs f on a thread; the result is collected with a bounded wait.
template <typename T>
class Background {
 public:
  // The value is stored before the signal closes, so a successful wait means that it can be read.
  template <typename F>
  explicit Background(F f) : thread_([this, f] {
      value_ = f();
      done_.close();
    }) {}
  // The join has no limit of its own: f must return by itself even when wait gave up. It also
  // means that objects f refers to, if declared earlier, outlive the thread.
  ~Background() { thread_.join(); }
  bool wait(base::Duration limit) { return done_.waitFor(limit); }
  // Call only after wait has returned true; before that the optional may be empty or still being
  // written.
  T& value() { return *value_; }

 private:
  std::optional<T> value_;
  base::Signal done_;
  // Declared last because members are initialised in this order: the thread uses value_ and done_
  // as soon as it starts.
  std::thread thread_;
};

TEST(Transport, EchoesTextAndBinaryMessages) {
  WsTestServer server;
  auto conn = mustDial(server.url("/remote/agent"));
  ASSERT_TRUE(conn);
  // The explicit length is needed because the data begins with a NUL, where a plain C string would
  // end.
  const std::string binary("\x00\x01\xff\xfe\x80 binário", 15);
  struct Case {
    Kind kind;
    std::string data;
  };
  const Case cases[] = {{Kind::kText, R"({"type":"register","name":"olá"})"},
                        {Kind::kBinary, binary},
                        {Kind::kText, ""},
                        {Kind::kBinary, pattern(1 << 20)}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.data.size());
    ASSERT_TRUE(conn->write(c.kind, c.data).ok());
    auto frame = conn->read(soon());
    ASSERT_TRUE(frame.ok()) << frame.error().message();
    EXPECT_EQ(frame->kind, c.kind);
    // Compared inside EXPECT_TRUE, so a mismatch does not print a whole mebibyte.
    EXPECT_TRUE(frame->data == c.data);
  }
  EXPECT_EQ(server.targets(), std::vector<std::string>{"/remote/agent"});
  EXPECT_EQ(server.hosts(), std::vector<std::string>{"127.0.0.1:" + std::to_string(server.port())});
}

TEST(Transport, EndsTheLinkOnAMessageOverTheBound) {
  WsTestServer server;
  DialOptions o = testOptions();
  // The bound is inclusive and applies to what is read: 100000 bytes come back, while the write of
  // 100001 still succeeds and only its echo ends the link.
  o.maxMessage = 100000;
  auto conn = mustDial(server.url(), o);
  ASSERT_TRUE(conn);
  ASSERT_TRUE(conn->write(Kind::kBinary, pattern(100000)).ok());
  auto atBound = conn->read(soon());
  ASSERT_TRUE(atBound.ok()) << atBound.error().message();
  EXPECT_EQ(atBound->data.size(), 100000u);

  ASSERT_TRUE(conn->write(Kind::kBinary, pattern(100001)).ok());
  auto over = conn->read(soon());
  ASSERT_FALSE(over.ok());
  EXPECT_EQ(over.error().message(), "mensagem grande demais");
  // The link as a whole is over, not just the one message, so both directions must fail from here
  // on.
  EXPECT_FALSE(conn->write(Kind::kText, "x").ok());
  EXPECT_FALSE(conn->read(soon()).ok());
}

TEST(Transport, ReadDeadlineClosesTheLink) {
  WsTestServer server;
  auto conn = mustDial(server.url());
  ASSERT_TRUE(conn);
  auto r = conn->read(base::Clock::now() + 200ms);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "tempo esgotado na leitura");
  // A missed read deadline costs the whole connection, so short deadlines cannot be used to poll
  // for data.
  EXPECT_FALSE(conn->write(Kind::kText, "x").ok());
}

TEST(Transport, CloseWakesABlockedRead) {
  WsTestServer server;
  auto conn = mustDial(server.url());
  ASSERT_TRUE(conn);
  // This read has no deadline, so only close() can end it; if it did not, the wait below would
  // report it.
  Background<Result<Connection::Frame>> reader([&] { return conn->read(base::kForever); });
  std::this_thread::sleep_for(100ms);  // usually lets the read block first; either order must work
  conn->close();
  conn->close();  // idempotent
  ASSERT_TRUE(reader.wait(kLong));
  ASSERT_FALSE(reader.value().ok());
  EXPECT_EQ(reader.value().error().message(), "conexão fechada");
  EXPECT_FALSE(conn->write(Kind::kText, "x").ok());
  // The peer sees the TCP connection end.
  EXPECT_TRUE(server.waitEnded(1, kLong));
}

TEST(Transport, ServerDropEndsARead) {
  WsTestServer server;
  auto conn = mustDial(server.url());
  ASSERT_TRUE(conn);
  // The server must have accepted the connection first, or dropAll could run with nothing to drop.
  ASSERT_TRUE(server.waitAccepted(1, kLong));
  Background<Result<Connection::Frame>> reader([&] { return conn->read(soon()); });
  std::this_thread::sleep_for(100ms);
  server.dropAll();
  ASSERT_TRUE(reader.wait(kLong));
  ASSERT_FALSE(reader.value().ok());
  EXPECT_EQ(reader.value().error().message(), "conexão encerrada pelo servidor");
}

TEST(Transport, WritesFromSeveralThreadsWhileOneReads) {
  WsTestServer server;
  auto conn = mustDial(server.url());
  ASSERT_TRUE(conn);
  constexpr int kWriters = 4;
  constexpr int kEach = 50;
  // Reading runs alongside the writers so that echoes are drained; left unread they could fill the
  // buffers and stall the writes.
  Background<std::vector<std::string>> reader([&] {
    std::vector<std::string> got;
    for (int i = 0; i < kWriters * kEach; ++i) {
      auto f = conn->read(soon());
      if (!f.ok()) break;
      got.push_back(f->data);
    }
    return got;
  });
  std::atomic<int> failures{0};
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w) {
    writers.emplace_back([&, w] {
      for (int i = 0; i < kEach; ++i) {
        // Sizes vary so that some writes take several socket sends; text
        // frames must stay valid UTF-8.
        size_t size = static_cast<size_t>(i) * 997;
        bool text = i % 2 == 1;
        // Each message starts with writer and index, as in "2:17:", which makes it unique whatever
        // the filler. The longest filler is 49 * 997 = 48853 bytes.
        std::string msg = std::to_string(w) + ":" + std::to_string(i) + ":" +
                          (text ? std::string(size, 'a' + static_cast<char>(w)) : pattern(size));
        Status st = conn->write(text ? Kind::kText : Kind::kBinary, msg);
        if (!st.ok()) {
          ADD_FAILURE() << st.error().message();
          ++failures;
        }
      }
    });
  }
  for (auto& t : writers) t.join();
  EXPECT_EQ(failures.load(), 0);
  ASSERT_TRUE(reader.wait(kLong));
  std::set<std::string> heads;
  // Cuts at the second colon, so "2:17:ccc" is counted as "2:17". Colons in the binary filler come
  // later and do not matter.
  for (const std::string& m : reader.value()) heads.insert(m.substr(0, m.find(':', m.find(':') + 1)));
  // The reader takes at most 200 messages, so 200 distinct heads mean that none was lost or
  // repeated.
  EXPECT_EQ(heads.size(), static_cast<size_t>(kWriters * kEach));
}

TEST(Transport, AnswersPings) {
  WsTestServer::Options so;
  so.pingFirst = true;
  WsTestServer server(so);
  auto conn = mustDial(server.url());
  ASSERT_TRUE(conn);
  ASSERT_TRUE(conn->write(Kind::kText, "a").ok());
  auto f = conn->read(soon());
  ASSERT_TRUE(f.ok()) << f.error().message();
  // The first frame handed out is the echo: a ping must not surface as a message.
  EXPECT_EQ(f->data, "a");
  EXPECT_TRUE(server.waitPongs(1, kLong));
}

TEST(Transport, WriteLimitEndsAStalledLink) {
  WsTestServer::Options so;
  so.mode = WsTestServer::Mode::kStall;
  WsTestServer server(so);
  DialOptions o = testOptions();
  o.writeLimit = 300ms;
  auto conn = mustDial(server.url(), o);
  ASSERT_TRUE(conn);
  // The socket buffers take a few MiB before a write has to wait.
  const std::string chunk = pattern(1 << 20);
  Status st;
  // Stops at the first failed write. The cap of 512 chunks, 512 MiB in all, keeps the loop finite
  // if the limit never takes effect.
  for (int i = 0; i < 512 && st.ok(); ++i) st = conn->write(Kind::kBinary, chunk);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().message(), "tempo esgotado no envio");
  EXPECT_FALSE(conn->read(soon()).ok());
}

TEST(Transport, HandshakeLimitDoesNotBoundAQuietLink) {
  WsTestServer server;
  DialOptions o = testOptions();
  o.handshakeLimit = 300ms;
  auto conn = mustDial(server.url(), o);
  ASSERT_TRUE(conn);
  Background<Result<Connection::Frame>> reader([&] { return conn->read(soon()); });
  // Well past the 300 ms handshake limit, so a limit still in force after the dial would have
  // ended the pending read.
  std::this_thread::sleep_for(800ms);
  ASSERT_TRUE(conn->write(Kind::kText, "ainda aqui").ok());
  ASSERT_TRUE(reader.wait(kLong));
  ASSERT_TRUE(reader.value().ok()) << reader.value().error().message();
  EXPECT_EQ(reader.value()->data, "ainda aqui");
}

TEST(Transport, HandshakeLimitEndsADial) {
  WsTestServer::Options so;
  so.mode = WsTestServer::Mode::kNoHandshake;
  WsTestServer server(so);
  DialOptions o = testOptions();
  o.handshakeLimit = 300ms;
  auto c = makeTransport()->dial(server.url(), o, nullptr);
  ASSERT_FALSE(c.ok());
  EXPECT_EQ(c.error().message(), "conectar ao servidor: tempo esgotado");
}

TEST(Transport, StopCancelsADial) {
  WsTestServer::Options so;
  so.mode = WsTestServer::Mode::kNoHandshake;
  WsTestServer server(so);
  base::Signal stop;
  std::thread stopper([&] {
    // Waiting for the accept places the cancellation during the handshake rather than before the
    // connection exists.
    server.waitAccepted(1, kLong);
    stop.close();
  });
  auto c = makeTransport()->dial(server.url(), testOptions(), &stop);
  stopper.join();
  ASSERT_FALSE(c.ok());
  EXPECT_EQ(c.error().message(), "conectar ao servidor: cancelado");

  // Already stopped: no connection at all.
  c = makeTransport()->dial(server.url(), testOptions(), &stop);
  ASSERT_FALSE(c.ok());
  EXPECT_EQ(c.error().message(), "conectar ao servidor: cancelado");
}

TEST(Transport, DialFailuresNameTheirCause) {
  uint16_t closedPort;
  {
    // The server is destroyed at the end of this block, which leaves a port number that nothing
    // listens on.
    WsTestServer gone;
    closedPort = gone.port();
  }
  WsTestServer server;
  struct Case {
    int line;
    std::string url;
    std::string want;
  };
  const Case cases[] = {
      // Refused at once, long before the handshake limit.
      {__LINE__, "ws://127.0.0.1:" + std::to_string(closedPort) + "/agent", "conectar ao servidor: conexão recusada"},
      {__LINE__, server.url("/refuse"), "conectar ao servidor: handshake WebSocket: resposta HTTP 403"},
      {__LINE__, "http://127.0.0.1/agent", "conectar ao servidor: endereço do relay inválido"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    auto r = makeTransport()->dial(c.url, testOptions(), nullptr);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), c.want);
  }
}

TEST(Transport, DialsThroughTheProxyOfTheEnvironment) {
  WsTestServer server;
  TestProxy proxy(server.port());
  DialOptions o = testOptions();
  // A proxy given as bare host and port, without a scheme, must be accepted. The name
  // relay.invalid cannot resolve, so the dial succeeds only if the proxy is handed the name.
  o.proxyEnvironment->httpProxy = "127.0.0.1:" + std::to_string(proxy.port());
  // The proxy resolves nothing: it sends every tunnel to the test server.
  auto conn = mustDial("ws://relay.invalid:1234/remote/agent", o);
  ASSERT_TRUE(conn);
  ASSERT_TRUE(conn->write(Kind::kText, "via proxy").ok());
  auto f = conn->read(soon());
  ASSERT_TRUE(f.ok()) << f.error().message();
  EXPECT_EQ(f->data, "via proxy");
  ASSERT_EQ(proxy.requestLines().size(), 1u);
#ifdef _WIN32
  // WinHTTP forwards plain requests instead of tunnelling them.
  EXPECT_EQ(proxy.requestLines()[0], "GET http://relay.invalid:1234/remote/agent HTTP/1.1");
#else
  EXPECT_EQ(proxy.requestLines()[0], "CONNECT relay.invalid:1234 HTTP/1.1");
#endif
  // The Host header names the relay as dialled, not the proxy or the server that really answers.
  EXPECT_EQ(server.hosts(), std::vector<std::string>{"relay.invalid:1234"});

  // Loopback targets go direct.
  auto direct = mustDial(server.url(), o);
  ASSERT_TRUE(direct);
  // The count is still one from the first dial, so the second never reached the proxy.
  EXPECT_EQ(proxy.requestLines().size(), 1u);
}

TEST(Transport, SendsProxyCredentials) {
  WsTestServer server;
  TestProxy proxy(server.port(), "agente:s3nh@");
  DialOptions o = testOptions();
  const std::string at = "127.0.0.1:" + std::to_string(proxy.port());
  // The "@" in the password is written as %40, since a bare one would be taken for the end of the
  // credentials. It has to be decoded before it is sent.
  o.proxyEnvironment->httpProxy = "http://agente:s3nh%40@" + at;
  auto conn = mustDial("ws://relay.invalid/agent", o);
  ASSERT_TRUE(conn);
  ASSERT_TRUE(conn->write(Kind::kText, "ok").ok());
  EXPECT_TRUE(conn->read(soon()).ok());

  o.proxyEnvironment->httpProxy = at;
  auto refused = makeTransport()->dial("ws://relay.invalid/agent", o, nullptr);
  ASSERT_FALSE(refused.ok());
  // 407 is the HTTP status by which a proxy asks for credentials; only the number is checked, not
  // the full text.
  EXPECT_NE(refused.error().message().find("407"), std::string::npos) << refused.error().message();
}

}  // namespace
}  // namespace platform
