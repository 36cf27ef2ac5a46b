// The Linux clients with a resolver of the test's own: one that answers
// with a loopback server, and one that never answers (a DNS server that
// keeps getaddrinfo waiting).

#include "platform/linux/name_lookup_linux.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <future>

#include "platform/https.h"
#include "platform/transport.h"
#include "support/http_test_server.h"
#include "support/ws_test_server.h"

namespace platform {
namespace {

using namespace std::chrono_literals;

// Generous bounds: they only keep a broken build from hanging.
constexpr base::Duration kLong = 20s;

DialOptions dialOptions() {
  DialOptions o;
  o.handshakeLimit = kLong;
  o.writeLimit = kLong;
  o.proxyEnvironment = ProxyEnvironment{};
  return o;
}

HttpsOptions httpsOptions() {
  HttpsOptions o;
  o.limit = kLong;
  o.proxyEnvironment = ProxyEnvironment{};
  return o;
}

// Every name is the loopback host.
Result<Endpoints> loopback(const std::string&, uint16_t port) {
  return Endpoints{boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), port)};
}

// A resolver that hangs until the test lets it go (at its end, or after a
// minute in any case).
class HangingDns {
 public:
  ~HangingDns() { release(); }

  NameResolver resolver() {
    return [s = state_](const std::string&, uint16_t) -> Result<Endpoints> {
      s->asked.close();
      s->released.waitFor(60s);
      return Error("nome não encontrado");
    };
  }
  bool waitAsked() { return state_->asked.waitFor(kLong); }
  void release() { state_->released.close(); }

 private:
  struct State {
    base::Signal asked;
    base::Signal released;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

TEST(NameLookUp, ClientsConnectToWhatTheResolverAnswers) {
  testsupport::WsTestServer ws;
  const std::string port = std::to_string(ws.port());
  auto conn = makeTransportWith(loopback)->dial("ws://relay.test:" + port + "/remote/agent", dialOptions(), nullptr);
  ASSERT_TRUE(conn.ok()) << conn.error().message();
  EXPECT_EQ(ws.hosts(), std::vector<std::string>{"relay.test:" + port});

  testsupport::HttpTestServer http;
  http.answer("/download/Lumesdale.json", {200, "{}"});
  auto r = makeHttpsClientWith(loopback)->get(http.origin("update.test") + "/download/Lumesdale.json", httpsOptions());
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(http.hosts(), std::vector<std::string>{"update.test:" + std::to_string(http.port())});

  auto unknown = makeTransportWith([](const std::string&, uint16_t) -> Result<Endpoints> {
                   return Error("nome não encontrado");
                 })->dial("wss://relay.test/remote/agent", dialOptions(), nullptr);
  ASSERT_FALSE(unknown.ok());
  EXPECT_EQ(unknown.error().message(), "conectar ao servidor: resolver relay.test: nome não encontrado");
}

TEST(NameLookUp, StopAndTheDeadlineDoNotWaitForAHangingLookUp) {
  struct Case {
    int line;
    bool stopped;  // else the handshake limit passes
    std::string want;
  };
  const Case cases[] = {
      {__LINE__, true, "conectar ao servidor: cancelado"},
      {__LINE__, false, "conectar ao servidor: tempo esgotado"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    HangingDns dns;
    auto transport = makeTransportWith(dns.resolver());
    DialOptions o = dialOptions();
    if (!c.stopped) o.handshakeLimit = 200ms;
    base::Signal stop;
    auto dialing =
        std::async(std::launch::async, [&] { return transport->dial("wss://relay.test/remote/agent", o, &stop); });
    ASSERT_TRUE(dns.waitAsked());
    if (c.stopped) stop.close();
    const bool returned = dialing.wait_for(kLong) == std::future_status::ready;
    dns.release();  // lets a dial that waited for it end, so the test does
    ASSERT_TRUE(returned) << "the dial waited for the look-up";
    auto r = dialing.get();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), c.want);
  }

  // The update check's limit covers its look-up the same way.
  HangingDns dns;
  HttpsOptions o = httpsOptions();
  o.limit = 200ms;
  auto r = makeHttpsClientWith(dns.resolver())->get("https://update.test/download/Lumesdale.json", o);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "tempo esgotado");
}

TEST(NameLookUpDeathTest, ProcessExitDoesNotWaitForAnAbandonedLookUp) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        alarm(20);  // a process that waited would end by SIGALRM, not by exit
        NameResolver never = [](const std::string&, uint16_t) -> Result<Endpoints> {
          for (;;) pause();
        };
        DialOptions o = dialOptions();
        o.handshakeLimit = 100ms;
        auto r = makeTransportWith(never)->dial("wss://relay.test/remote/agent", o, nullptr);
        std::exit(r.ok() ? 1 : 3);
      },
      testing::ExitedWithCode(3), "");
}

}  // namespace
}  // namespace platform
