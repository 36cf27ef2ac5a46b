// The download offer end to end as the agent's run sets it up: the system's
// HTTPS client against a site on loopback whose certificate comes from an
// authority made here and trusted through SSL_CERT_FILE, with the question
// and the browser start recorded.

#include <gtest/gtest.h>

#include "agent/run/download_offer_setup.h"
#include "base/sync.h"
#include "platform/https.h"
#include "support/http_test_server.h"
#include "support/test_ca_linux.h"
#include "update/download_offer.h"
#include "update/signing.h"

namespace agent {
namespace {

using namespace std::chrono_literals;
using testsupport::HttpTestServer;

// The system's client, going straight to the site whatever proxy the
// machine's variables name.
class DirectClient final : public platform::HttpsClient {
 public:
  Result<platform::HttpsResponse> get(const std::string& url, const platform::HttpsOptions& options) override {
    platform::HttpsOptions o = options;
    o.proxyEnvironment = platform::ProxyEnvironment{};
    return client_->get(url, o);
  }

 private:
  std::unique_ptr<platform::HttpsClient> client_ = platform::makeHttpsClient();
};

class OfferSite : public ::testing::Test {
 protected:
  OfferSite()
      : cert_(ca_.issue("DNS:localhost,IP:127.0.0.1")),
        trust_(ca_.certPem()),
        server_(HttpTestServer::Options{cert_.certPem, cert_.keyPem}),
        site_(server_.origin("localhost")) {}

  // Offers with the agent's setup and the real client for this site and
  // key; records what was asked and opened.
  bool offer(bool yes = true) {
    update::OfferSetup s = downloadOfferSetup(std::make_shared<DirectClient>());
    s.site = site_;
    s.publicKey = updatetest::fixtureKey().publicBase64();
    s.ask = [this, yes](const std::string&, const std::string& text) {
      asked_.push_back(text);
      return yes;
    };
    s.openUrl = [this](const std::string& url) {
      opened_.push_back(url);
      return Status();
    };
    return update::OfferDownload("Lumesdale", "0.8.12", s);
  }

  std::string exe() const { return site_ + "/download/Lumesdale.exe"; }
  std::string manifest(const std::string& version, const std::string& url) const {
    return updatetest::toJson(updatetest::signedManifest(version, url));
  }
  void publish(HttpTestServer::Answer a) { server_.answer("/download/Lumesdale.json", std::move(a)); }

  testsupport::TestCa ca_;
  testsupport::IssuedCert cert_;
  testsupport::TrustedCerts trust_;
  HttpTestServer server_;
  const std::string site_;
  std::vector<std::string> asked_;
  std::vector<std::string> opened_;
};

TEST_F(OfferSite, ANewerSignedReleaseIsOfferedAndOpened) {
  publish({200, manifest("0.9.0", exe())});
  EXPECT_TRUE(offer());
  EXPECT_EQ(server_.targets(), std::vector<std::string>{"/download/Lumesdale.json"});
  ASSERT_EQ(asked_.size(), 1u);
  EXPECT_EQ(asked_[0],
            "A versão 0.9.0 está disponível. Deseja abrir o download oficial agora? Escolha Não para continuar "
            "nesta versão.");
  EXPECT_EQ(opened_, std::vector<std::string>{exe()});
}

TEST_F(OfferSite, NoMeansAnOrdinaryStart) {
  publish({200, manifest("0.9.0", exe())});
  EXPECT_FALSE(offer(/*yes=*/false));
  EXPECT_EQ(asked_.size(), 1u);
  EXPECT_TRUE(opened_.empty());
}

TEST_F(OfferSite, NothingIsOfferedForAnAnswerThatIsNoOffer) {
  std::string padded = manifest("0.9.0", exe());
  padded.insert(1, R"("notes":")" + std::string(17000, 'n') + R"(",)");
  std::string bad = manifest("0.9.0", exe());
  bad.replace(bad.find("\"sig\":\"") + 7, 1, bad[bad.find("\"sig\":\"") + 7] == 'A' ? "B" : "A");
  const std::string port = std::to_string(server_.port());
  struct Case {
    int line;
    HttpTestServer::Answer answer;
  };
  const Case cases[] = {
      {__LINE__, {404, ""}},
      {__LINE__, {500, manifest("0.9.0", exe())}},
      {__LINE__, {302, manifest("0.9.0", exe()), {}, {"Location: /download/Lumesdale.json"}}},
      {__LINE__, {200, bad}},
      {__LINE__, {200, manifest("0.8.12", exe())}},
      {__LINE__, {200, manifest("0.8.9", exe())}},
      {__LINE__, {200, manifest("0.9.0", site_ + "/download/Other.exe")}},
      {__LINE__, {200, manifest("0.9.0", site_ + "/Lumesdale.exe")}},
      {__LINE__, {200, manifest("0.9.0", "https://127.0.0.1:" + port + "/download/Lumesdale.exe")}},
      {__LINE__, {200, manifest("0.9.0", "http://localhost:" + port + "/download/Lumesdale.exe")}},
      // The manifest does not fit in the first 16384 bytes of the body.
      {__LINE__, {200, padded}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    publish(c.answer);
    asked_.clear();
    EXPECT_FALSE(offer());
    EXPECT_TRUE(asked_.empty());
    EXPECT_TRUE(opened_.empty());
  }
}

TEST_F(OfferSite, OnlyTheFirstBytesOfALongBodyAreRead) {
  // A manifest that fits, followed by more than the bound of white space.
  publish({200, manifest("0.9.0", exe()) + std::string(40000, ' ')});
  EXPECT_TRUE(offer());
  EXPECT_EQ(asked_.size(), 1u);
}

TEST_F(OfferSite, ASlowSiteBringsNoOffer) {
  // The answer would be offered, but it comes after 3 s: over the limit.
  publish({200, manifest("0.9.0", exe()), 3s});
  const base::TimePoint start = base::Clock::now();
  EXPECT_FALSE(offer());
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(base::Clock::now() - start);
  EXPECT_TRUE(asked_.empty());
  EXPECT_TRUE(opened_.empty());
  RecordProperty("took_ms", static_cast<int>(took.count()));
}

TEST_F(OfferSite, AnUntrustedSiteBringsNoOffer) {
  testsupport::TestCa stranger("outra autoridade");
  testsupport::TrustedCerts otherTrust(stranger.certPem());
  publish({200, manifest("0.9.0", exe())});
  EXPECT_FALSE(offer());
  EXPECT_TRUE(asked_.empty());
  EXPECT_TRUE(server_.targets().empty());
}

}  // namespace
}  // namespace agent
