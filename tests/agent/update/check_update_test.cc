#include "agent/update/check_update.h"

#include <gtest/gtest.h>

#include <functional>

#include "agent/update/update_fixture.h"

namespace {

using updatetest::Installed;
using updatetest::kExeUrl;
using updatetest::kManifestUrl;
using updatetest::kRunningExe;
using updatetest::payload;
using updatetest::signedManifest;

// A manifest for a file of `size` bytes, signed.
update::Manifest sized(int64_t size) {
  update::Manifest m = signedManifest("1.1.0", kExeUrl);
  m.Size = size;
  m.Sig = updatetest::sign(m.Signed());
  return m;
}

// The disk is as it was before the attempt: the running executable in
// place, and nothing of an update beside it.
void expectUntouched(const Installed& m) {
  EXPECT_EQ(m.sys.contents(m.paths.exe), kRunningExe);
  EXPECT_FALSE(m.sys.has(m.paths.partial()));
  EXPECT_FALSE(m.sys.has(m.paths.previous));
  EXPECT_FALSE(m.sys.has(m.paths.pending()));
  EXPECT_FALSE(m.sys.has(m.paths.pending() + ".tmp"));
}

TEST(CheckUpdate, SwapsInTheVerifiedDownloadAndStartsTheWatchdog) {
  Installed m;
  m.sys.files[m.paths.previous] = "left from an update confirmed long ago";
  m.publish(signedManifest("1.1.0", kExeUrl));
  int reserves = 0;
  Result<bool> r = agent::checkUpdate(m.sys, m.settings, [&] { return ++reserves, true; });

  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_TRUE(*r);
  EXPECT_EQ(reserves, 1);
  EXPECT_EQ(m.sys.contents(m.paths.exe), payload());
  EXPECT_EQ(m.sys.contents(m.paths.previous), kRunningExe);
  EXPECT_FALSE(m.sys.has(m.paths.partial()));
  EXPECT_EQ(m.sys.contents(m.paths.pending()),
            agent::pendingJson(agent::Pending{"1.0.0", "1.1.0", m.sys.clock, false}));
  EXPECT_EQ(m.sys.logs, (std::vector<std::string>{"atualizado para 1.1.0"}));

  // The new executable is closed before its access list is reset, and
  // the watchdog is the previous executable.
  const std::string& exe = m.paths.exe;
  const std::string& old = m.paths.previous;
  const std::string part = m.paths.partial();
  const std::string tmp = m.paths.pending() + ".tmp";
  EXPECT_EQ(m.sys.calls, (std::vector<std::string>{
                             "prepare", "create " + part, "remove " + old, "write " + tmp,
                             "rename " + tmp + " " + m.paths.pending(), "rename " + exe + " " + old,
                             "rename " + part + " " + exe, "close " + part, "inherit " + exe, "watchdog " + old}));

  // Both requests are bounded by the cycle's limit; the manifest is read
  // up to 16 384 bytes, the executable up to one byte past its size.
  ASSERT_EQ(m.sys.requests.size(), 2u);
  EXPECT_EQ(m.sys.requests[0].first, kManifestUrl);
  EXPECT_EQ(m.sys.requests[0].second.limit, std::chrono::seconds(300));
  EXPECT_EQ(m.sys.requests[0].second.maxBody, 16384u);
  EXPECT_EQ(m.sys.requests[1].first, kExeUrl);
  EXPECT_EQ(m.sys.requests[1].second.limit, std::chrono::seconds(300));
  EXPECT_EQ(m.sys.requests[1].second.maxBody, 257u);
}

TEST(CheckUpdate, RefusalsLeaveNoPartialDownload) {
  struct Case {
    int line;
    std::function<void(Installed&)> setup;
    std::string error;  // empty: no error and nothing installed
  };
  const update::Manifest good = signedManifest("1.1.0", kExeUrl);
  const Case cases[] = {
      {__LINE__, [](Installed& m) { m.sys.answer(kManifestUrl, 404, "não há"); }, ""},
      {__LINE__, [&](Installed& m) { m.settings.defaultRelay = "ws://updates.example/remote"; m.publish(good); },
       "servidor sem TLS"},
      {__LINE__, [&](Installed& m) { m.settings.defaultRelay = ""; m.publish(good); }, "servidor sem TLS"},
      {__LINE__, [](Installed&) {}, "conexão recusada"},
      {__LINE__, [](Installed& m) { m.sys.answer(kManifestUrl, 200, "<html>"); }, "json inválido"},
      {__LINE__, [](Installed& m) { m.sys.answer(kManifestUrl, 200, std::string(20000, ' ') + "{}"); },
       "json inválido"},
      {__LINE__,
       [&](Installed& m) {
         update::Manifest bad = good;
         bad.Sig = updatetest::sign("something else");
         m.publish(bad);
       },
       "assinatura do manifesto inválida"},
      {__LINE__, [](Installed& m) { m.publish(signedManifest("1.0.0", kExeUrl)); }, ""},
      {__LINE__, [](Installed& m) { m.publish(signedManifest("0.9.9", kExeUrl)); }, ""},
      {__LINE__,
       [&](Installed& m) {
         m.sys.files[m.paths.refused()] = "1.1.0";
         m.publish(good);
       },
       ""},
      {__LINE__, [](Installed& m) { m.publish(signedManifest("1.1.0", "https://elsewhere.example/remote/update/x.exe")); },
       "manifesto fora do padrão"},
      {__LINE__, [](Installed& m) { m.publish(signedManifest("1.1.0", "http://updates.example/remote/update/x.exe")); },
       "manifesto fora do padrão"},
      {__LINE__, [](Installed& m) { m.publish(sized(0)); }, "manifesto fora do padrão"},
      {__LINE__, [](Installed& m) { m.publish(sized(64 * 1024 * 1024 + 1)); }, "manifesto fora do padrão"},
      {__LINE__, [](Installed& m) { m.sys.fail("prepare"); m.publish(signedManifest("1.1.0", kExeUrl)); },
       "falha de teste"},
      {__LINE__, [&](Installed& m) { m.publish(good, payload() + "x"); },
       "download não confere com o manifesto: tamanho 257, esperado 256"},
      {__LINE__,
       [&](Installed& m) {
         std::string other = payload();
         other[100] ^= 1;
         m.publish(good, other);
       },
       "download não confere com o manifesto: SHA-256 não confere com o manifesto"},
      {__LINE__, [&](Installed& m) { m.publish(good, "Not Found"); },
       "download não confere com o manifesto: tamanho 9, esperado 256"},
      {__LINE__, [&](Installed& m) { m.sys.fail("write file"); m.publish(good); }, "falha de teste"},
      {__LINE__, [&](Installed& m) { m.sys.fail("rewind"); m.publish(good); }, "falha de teste"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    Installed m;
    c.setup(m);
    bool asked = false;
    Result<bool> r = agent::checkUpdate(m.sys, m.settings, [&] { return asked = true; });
    if (c.error.empty()) {
      ASSERT_TRUE(r.ok()) << r.error().message();
      EXPECT_FALSE(*r);
    } else {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error().message(), c.error);
    }
    EXPECT_FALSE(asked);
    expectUntouched(m);
    EXPECT_TRUE(m.sys.logs.empty());
  }
}

TEST(CheckUpdate, NothingIsLookedForWhileAnUpdateIsUnconfirmed) {
  Installed m;
  m.sys.files[m.paths.pending()] = R"({"from":"0.9.0","to":"1.0.0","at":"2027-01-01T00:00:00Z"})";
  m.publish(signedManifest("1.1.0", kExeUrl));
  Result<bool> r = agent::checkUpdate(m.sys, m.settings, [] { return true; });
  ASSERT_TRUE(r.ok());
  EXPECT_FALSE(*r);
  EXPECT_TRUE(m.sys.requests.empty());
}

TEST(CheckUpdate, HelperActiveDiscardsTheVerifiedDownload) {
  Installed m;
  m.publish(signedManifest("1.1.0", kExeUrl));
  Result<bool> r = agent::checkUpdate(m.sys, m.settings, [] { return false; });
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), agent::errHelperActive());
  EXPECT_EQ(r.error().message(), "atualização adiada enquanto o ajudante está aberto");
  expectUntouched(m);
  EXPECT_EQ(m.sys.requests.size(), 2u);  // downloaded and checked first
}

TEST(CheckUpdate, ARefusedVersionStaysRefusedAndALaterOneInstalls) {
  Installed m;
  m.sys.files[m.paths.refused()] = "1.1.0";
  m.publish(signedManifest("1.1.0", kExeUrl));
  Result<bool> r = agent::checkUpdate(m.sys, m.settings, [] { return true; });
  ASSERT_TRUE(r.ok());
  EXPECT_FALSE(*r);

  m.publish(signedManifest("1.2.0", "https://updates.example/remote/update/Lumesdale-1.2.0.exe"));
  r = agent::checkUpdate(m.sys, m.settings, [] { return true; });
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_TRUE(*r);
  EXPECT_EQ(m.sys.contents(m.paths.exe), payload());
  EXPECT_EQ(agent::readPending(m.sys, m.paths)->To, "1.2.0");
}

// Each failure after the reserve undoes what was done before it: the
// running executable is back in place and no record or download remains.
TEST(CheckUpdate, EveryFailedSwapStepIsUndone) {
  struct Case {
    int line;
    std::string step;  // a name of the table below
    std::string error;
  };
  const Case cases[] = {
      {__LINE__, "remove old", "falha de teste"},
      {__LINE__, "write tmp", "falha de teste"},
      {__LINE__, "rename exe", "falha de teste"},
      {__LINE__, "rename part", "falha de teste"},
      {__LINE__, "inherit exe", "troca do exe: falha de teste"},
      {__LINE__, "watchdog old", "troca do exe: falha de teste"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    Installed m;
    const std::map<std::string, std::string> step{
        {"remove old", "remove " + m.paths.previous},
        {"write tmp", "write " + m.paths.pending() + ".tmp"},
        {"rename exe", "rename " + m.paths.exe},
        {"rename part", "rename " + m.paths.partial()},
        {"inherit exe", "inherit " + m.paths.exe},
        {"watchdog old", "watchdog " + m.paths.previous},
    };
    m.sys.files[m.paths.previous] = "an earlier one";  // so that its removal is tried
    m.sys.fail(step.at(c.step));
    m.publish(signedManifest("1.1.0", kExeUrl));
    Result<bool> r = agent::checkUpdate(m.sys, m.settings, [] { return true; });
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), c.error);
    // The earlier previous version goes before the record is written.
    EXPECT_EQ(m.sys.has(m.paths.previous), c.step == "remove old");
    m.sys.files.erase(m.paths.previous);
    expectUntouched(m);
    EXPECT_TRUE(m.sys.logs.empty());
  }
}

}  // namespace
