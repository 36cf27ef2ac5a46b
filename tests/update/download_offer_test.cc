// The offer's decisions with a scripted site; the same offer against a
// real HTTPS server is in download_offer_linux_test.cc.

#include "update/download_offer.h"

#include <gtest/gtest.h>

#include "update/signing.h"

namespace update {
namespace {

using namespace std::chrono_literals;

constexpr char kSite[] = "https://example.org";
// The address OfferDownload has to find in the manifest when the site is kSite and the program
// name is "Lumesdale"; the refusal table below varies it one part at a time.
constexpr char kExe[] = "https://example.org/download/Lumesdale.exe";

// Scripts the three callbacks of an OfferSetup and records what they were called with. Left alone,
// the user says yes and the opening succeeds, so a test sets just the part it is about.
struct Script {
  Result<Fetched> answer = Fetched{};
  bool yes = true;
  Status opened;
  // What the offer did.
  std::vector<std::string> fetched;
  std::vector<std::pair<base::Duration, size_t>> bounds;  // limit, maxBody
  std::vector<std::pair<std::string, std::string>> asked;
  std::vector<std::string> urls;

  // The callbacks capture this, so the Script must stay alive and in place for as long as the
  // returned setup is used.
  OfferSetup setup(std::string site = kSite, std::string key = updatetest::fixtureKey().publicBase64()) {
    OfferSetup s;
    s.site = std::move(site);
    s.publicKey = std::move(key);
    s.get = [this](const std::string& url, base::Duration limit, size_t maxBody) {
      // Recorded before the answer is handed back, so a request that ends in an error still counts
      // as one made.
      fetched.push_back(url);
      bounds.emplace_back(limit, maxBody);
      return answer;
    };
    s.ask = [this](const std::string& caption, const std::string& text) {
      asked.emplace_back(caption, text);
      return yes;
    };
    s.openUrl = [this](const std::string& url) {
      urls.push_back(url);
      return opened;
    };
    return s;
  }
};

Fetched ok(const std::string& body) { return Fetched{200, body}; }

// A 200 answer with a manifest signed by the fixture key.
Fetched offered(const std::string& version, const std::string& url) {
  return ok(updatetest::toJson(updatetest::signedManifest(version, url)));
}

TEST(DownloadOffer, AsksOnceAndOpensTheOfficialDownload) {
  Script s;
  s.answer = ok(updatetest::toJson(updatetest::signedManifest("0.9.0", kExe)));
  // A trailing "/" on the site setting changes no address.
  EXPECT_TRUE(OfferDownload("Lumesdale", "0.8.12", s.setup("https://example.org/")));
  // Stops the test here if nothing was fetched, since the lines below index element 0.
  ASSERT_EQ(s.fetched.size(), 1u);
  EXPECT_EQ(s.fetched[0], "https://example.org/download/Lumesdale.json");
  // The request is bounded in time and in body size, 16384 bytes being 16 KiB, so a slow or
  // oversized answer can't hold up the start for long.
  EXPECT_EQ(s.bounds[0].first, 2s);
  EXPECT_EQ(s.bounds[0].second, 16384u);
  ASSERT_EQ(s.asked.size(), 1u);
  EXPECT_EQ(s.asked[0].first, "Lumesdale");
  EXPECT_EQ(s.asked[0].second,
            "A versão 0.9.0 está disponível. Deseja abrir o download oficial agora? Escolha Não para continuar "
            "nesta versão.");
  EXPECT_EQ(s.urls, std::vector<std::string>{kExe});
}

TEST(DownloadOffer, SwitchedOffWithoutSiteOrKeyAndSendsNothing) {
  const std::string key = updatetest::fixtureKey().publicBase64();
  struct Case {
    int line;
    std::string site;
    std::string key;
  };
  const Case cases[] = {
      {__LINE__, "", key},
      {__LINE__, kSite, ""},
      {__LINE__, kSite, " \n"},
      {__LINE__, "http://example.org", key},
      {__LINE__, "https://", key},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    Script s;
    // The answer is signed by the fixture key, newer than 0.8.12 and placed under the case's own
    // site. The refusal therefore has to come from the settings, before any request goes out.
    s.answer = ok(updatetest::toJson(updatetest::signedManifest("0.9.0", c.site + "/download/Lumesdale.exe")));
    EXPECT_FALSE(OfferDownload("Lumesdale", "0.8.12", s.setup(c.site, c.key)));
    EXPECT_TRUE(s.fetched.empty());
    EXPECT_TRUE(s.asked.empty());
  }
}

TEST(DownloadOffer, EndsQuietlyWhenTheAnswerIsNoOffer) {
  // The body that leads to an offer when it arrives with status 200, so the 404 and 500 rows are
  // refused for their status alone.
  const std::string valid = updatetest::toJson(updatetest::signedManifest("0.9.0", kExe));
  struct Case {
    int line;
    Result<Fetched> answer;
  };
  // Versions compare by number: 0.8.2 is older than 0.8.12 because 2 < 12, though it sorts later
  // as text. The address must match exactly, so another file name, folder, host or scheme is
  // refused, and so is "HTTPS" in capitals.
  const Case cases[] = {
      {__LINE__, Error("tempo esgotado")},
      {__LINE__, Fetched{404, valid}},
      {__LINE__, Fetched{500, valid}},
      {__LINE__, ok("")},
      {__LINE__, ok("[1]")},
      {__LINE__, ok(valid.substr(0, valid.size() - 1))},
      {__LINE__, offered("0.8.12", kExe)},
      {__LINE__, offered("0.8.2", kExe)},
      {__LINE__, ok(updatetest::toJson(
                     updatetest::signedManifest("0.9.0", kExe, updatetest::makeKey(std::string(64, '1')))))},
      {__LINE__, offered("0.9.0", "https://example.org/download/Outro.exe")},
      {__LINE__, offered("0.9.0", "https://example.org/Lumesdale.exe")},
      {__LINE__, offered("0.9.0", "https://www.example.org/download/Lumesdale.exe")},
      {__LINE__, offered("0.9.0", "http://example.org/download/Lumesdale.exe")},
      {__LINE__, offered("0.9.0", "HTTPS://example.org/download/Lumesdale.exe")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    Script s;
    s.answer = c.answer;
    EXPECT_FALSE(OfferDownload("Lumesdale", "0.8.12", s.setup()));
    // One request and no retry, even after an error or a 500; the refusal is made from that single
    // answer.
    EXPECT_EQ(s.fetched.size(), 1u);
    EXPECT_TRUE(s.asked.empty());
    EXPECT_TRUE(s.urls.empty());
  }
}

TEST(DownloadOffer, NoAndAFailedStartBothMeanAnOrdinaryStart) {
  const std::string valid = updatetest::toJson(updatetest::signedManifest("0.9.0", kExe));
  Script no;
  no.answer = ok(valid);
  no.yes = false;
  EXPECT_FALSE(OfferDownload("Lumesdale", "0.8.12", no.setup()));
  EXPECT_EQ(no.asked.size(), 1u);
  EXPECT_TRUE(no.urls.empty());

  Script failed;
  failed.answer = ok(valid);
  failed.opened = Error("iniciar rundll32: o programa não pôde ser iniciado");
  EXPECT_FALSE(OfferDownload("Lumesdale", "0.8.12", failed.setup()));
  // The address was handed to openUrl, which records it before returning its error, so the false
  // result comes from the failed opening and not from an earlier refusal.
  EXPECT_EQ(failed.urls, std::vector<std::string>{kExe});
}

}  // namespace
}  // namespace update
