// https:// against a loopback server whose certificate comes from an
// authority made here, trusted or not through SSL_CERT_FILE.

#include <gtest/gtest.h>

#include "platform/https.h"
#include "support/http_test_server.h"
#include "support/test_ca_linux.h"

namespace platform {
namespace {

using namespace std::chrono_literals;
using testsupport::HttpTestServer;

HttpsOptions testOptions() {
  HttpsOptions o;
  o.limit = 20s;
  o.proxyEnvironment = ProxyEnvironment{};
  return o;
}

TEST(HttpsTls, VerifiesTheChainAndTheHostName) {
  testsupport::TestCa ca;
  testsupport::TestCa stranger("outra autoridade");
  struct Case {
    int line;
    const testsupport::TestCa* trusted;
    const char* altNames;
    const char* host;
    const char* want;  // empty: the request succeeds
  };
  const Case cases[] = {
      {__LINE__, &ca, "DNS:localhost", "localhost", ""},
      {__LINE__, &ca, "IP:127.0.0.1", "127.0.0.1", ""},
      {__LINE__, &stranger, "DNS:localhost", "localhost",
       "TLS: certificado recusado: unable to get local issuer certificate"},
      {__LINE__, &ca, "DNS:site.example", "localhost", "TLS: certificado recusado: hostname mismatch"},
      {__LINE__, &ca, "DNS:localhost", "127.0.0.1", "TLS: certificado recusado: IP address mismatch"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    testsupport::IssuedCert cert = ca.issue(c.altNames);
    testsupport::TrustedCerts trust(c.trusted->certPem());
    HttpTestServer server(HttpTestServer::Options{cert.certPem, cert.keyPem});
    server.answer("/download/Lumesdale.json", {200, "{}"});
    auto r = makeHttpsClient()->get(server.origin(c.host) + "/download/Lumesdale.json", testOptions());
    if (*c.want) {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error().message(), c.want);
      EXPECT_TRUE(server.targets().empty());
      continue;
    }
    ASSERT_TRUE(r.ok()) << r.error().message();
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->body, "{}");
  }
}

}  // namespace
}  // namespace platform
