// The GET client of both builds over plain http:// against a loopback
// server (under Wine this is WinHTTP); https:// verification is in
// https_tls_linux_test.cc.

#include "platform/https.h"

#include <gtest/gtest.h>

#include "support/http_test_server.h"
#include "support/ws_test_server.h"

namespace platform {
namespace {

using namespace std::chrono_literals;
using testsupport::HttpTestServer;

HttpsOptions testOptions() {
  HttpsOptions o;
  o.limit = 20s;  // only keeps a broken build from hanging
  o.proxyEnvironment = ProxyEnvironment{};
  return o;
}

std::string pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + i / 251) & 0xff);
  return s;
}

TEST(Https, GetsStatusAndBodyWithoutFollowingRedirects) {
  HttpTestServer server;
  server.answer("/download/a.json?x=1", {200, pattern(300000)});
  server.answer("/moved", {302, "", {}, {"Location: /download/a.json?x=1"}});
  server.answer("/missing", {404, "não há"});
  auto client = makeHttpsClient();
  struct Case {
    int line;
    std::string target;
    int status;
    std::string body;
  };
  const Case cases[] = {
      {__LINE__, "/download/a.json?x=1", 200, pattern(300000)},
      {__LINE__, "/moved", 302, ""},
      {__LINE__, "/missing", 404, "não há"},
      {__LINE__, "/other", 404, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    auto r = client->get(server.origin() + c.target, testOptions());
    ASSERT_TRUE(r.ok()) << r.error().message();
    EXPECT_EQ(r->status, c.status);
    EXPECT_EQ(r->body, c.body);
    EXPECT_FALSE(r->cut);
  }
  EXPECT_EQ(server.targets(), (std::vector<std::string>{"/download/a.json?x=1", "/moved", "/missing", "/other"}));
  EXPECT_EQ(server.hosts().front(), "127.0.0.1:" + std::to_string(server.port()));
}

TEST(Https, KeepsOnlyTheFirstBytesOfALongBody) {
  HttpTestServer server;
  const std::string body = pattern(200000);
  server.answer("/big", {200, body});
  server.answer("/exact", {200, body.substr(0, 16384)});
  HttpsOptions o = testOptions();
  o.maxBody = 16384;
  auto client = makeHttpsClient();
  auto big = client->get(server.origin() + "/big", o);
  ASSERT_TRUE(big.ok()) << big.error().message();
  EXPECT_EQ(big->body, body.substr(0, 16384));
  EXPECT_TRUE(big->cut);
  auto exact = client->get(server.origin() + "/exact", o);
  ASSERT_TRUE(exact.ok()) << exact.error().message();
  EXPECT_EQ(exact->body, body.substr(0, 16384));
  EXPECT_FALSE(exact->cut);
}

TEST(Https, TheLimitCoversTheWholeRequest) {
  HttpTestServer server;
  server.answer("/slow", {200, "tarde", 5s});
  HttpsOptions o = testOptions();
  o.limit = 300ms;
  const base::TimePoint start = base::Clock::now();
  auto r = makeHttpsClient()->get(server.origin() + "/slow", o);
  const auto took = base::Clock::now() - start;
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "tempo esgotado");
  // Well before the server would have answered.
  EXPECT_LT(took, 4s);
}

TEST(Https, ReportsAddressAndConnectionFailures) {
  uint16_t closedPort;
  {
    HttpTestServer gone;
    closedPort = gone.port();
  }
  auto client = makeHttpsClient();
  struct Case {
    int line;
    std::string url;
    std::string want;
  };
  const Case cases[] = {
      {__LINE__, "ftp://127.0.0.1/x", "endereço inválido"},
      {__LINE__, "https://", "endereço inválido"},
      {__LINE__, "http://user@127.0.0.1/x", "endereço inválido"},
      {__LINE__, "http://127.0.0.1:" + std::to_string(closedPort) + "/x", "conexão recusada"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    auto r = client->get(c.url, testOptions());
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), c.want);
  }
}

TEST(Https, GoesThroughTheProxyOfTheEnvironment) {
  HttpTestServer server;
  server.answer("/via", {200, "pelo proxy"});
  testsupport::TestProxy proxy(server.port());
  HttpsOptions o = testOptions();
  o.proxyEnvironment->httpProxy = "http://127.0.0.1:" + std::to_string(proxy.port());
  // A loopback target never goes through a proxy, so the site is named.
  auto r = makeHttpsClient()->get("http://site.example/via", o);
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, "pelo proxy");
  ASSERT_EQ(proxy.requestLines().size(), 1u);
  EXPECT_EQ(server.hosts(), std::vector<std::string>{"site.example"});
}

}  // namespace
}  // namespace platform
