#include "agent/update/pending.h"

#include <gtest/gtest.h>

#include "agent/update/update_fixture.h"
#include "base/time.h"

namespace {

using namespace std::chrono_literals;
using agent::Pending;
using updatetest::Installed;

TEST(Pending, WrittenCompactlyThroughTmpAndReadBack) {
  Installed m;
  // Nanoseconds where the clock has them; the record keeps what it gets.
  const base::SystemTime at =
      m.sys.clock + std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::nanoseconds(500000100));
  ASSERT_TRUE(agent::writePending(m.sys, m.paths, Pending{"1.0.0", "1.1.0", at, false}).ok());

  const std::string tmp = m.paths.pending() + ".tmp";
  EXPECT_EQ(m.sys.calls, (std::vector<std::string>{"write " + tmp, "rename " + tmp + " " + m.paths.pending()}));
  EXPECT_EQ(*m.sys.contents(m.paths.pending()),
            R"({"from":"1.0.0","to":"1.1.0","at":")" + base::rfc3339(at) + R"(","healthy":false})");
  std::optional<Pending> back = agent::readPending(m.sys, m.paths);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->From, "1.0.0");
  EXPECT_EQ(back->To, "1.1.0");
  EXPECT_EQ(back->At, at);
  EXPECT_FALSE(back->Healthy);
}

TEST(Pending, FailedWriteOrRenameIsReturned) {
  for (std::string step : {"write", "rename"}) {
    SCOPED_TRACE(step);
    Installed m;
    m.sys.fail(step + " " + m.paths.pending() + ".tmp");
    Status s = agent::writePending(m.sys, m.paths, Pending{"1.0.0", "1.1.0", m.sys.clock, false});
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().message(), "falha de teste");
    EXPECT_FALSE(m.sys.has(m.paths.pending()));
  }
}

TEST(Pending, PresentOnlyWhenItReadsParsesAndNamesAVersion) {
  struct Case {
    int line;
    std::optional<std::string> file;
    bool present;
  };
  const Case cases[] = {
      {__LINE__, std::nullopt, false},
      {__LINE__, "", false},
      {__LINE__, "{", false},
      {__LINE__, "[]", false},
      {__LINE__, R"({"from":"1.0.0","at":"2027-01-01T00:00:00Z"})", false},
      {__LINE__, R"({"to":"","at":"2027-01-01T00:00:00Z"})", false},
      {__LINE__, R"({"to":"1.1.0","at":"ontem"})", false},
      {__LINE__, R"({"to":"1.1.0","healthy":"yes"})", false},
      {__LINE__, R"({"to":"1.1.0"})", true},
      {__LINE__, R"({"TO":"1.1.0","Healthy":true,"at":"2027-01-01T00:00:00.25-03:00","extra":[1]})", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    Installed m;
    if (c.file) m.sys.files[m.paths.pending()] = *c.file;
    EXPECT_EQ(agent::readPending(m.sys, m.paths).has_value(), c.present);
  }
  Installed m;
  m.sys.files[m.paths.pending()] = R"({"TO":"1.1.0","Healthy":true,"at":"2027-01-01T00:00:00.25-03:00"})";
  std::optional<Pending> p = agent::readPending(m.sys, m.paths);
  ASSERT_TRUE(p);
  EXPECT_TRUE(p->Healthy);
  EXPECT_EQ(p->At, std::chrono::system_clock::from_time_t(1798772400) + 250ms);
}

TEST(Pending, NeedsRollbackOnlyUnconfirmedAndPastTheDeadline) {
  const base::SystemTime at = std::chrono::system_clock::from_time_t(1798761600);
  struct Case {
    int line;
    bool healthy;
    base::SystemTime now;
    bool rollback;
  };
  const Case cases[] = {
      {__LINE__, false, at + 240s, false},
      {__LINE__, false, at + 240s + 1us, true},
      {__LINE__, false, at + 3600s, true},
      {__LINE__, true, at + 3600s, false},
      {__LINE__, false, at - 3600s, false},  // a clock set back
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ((Pending{"1.0.0", "1.1.0", at, c.healthy}.NeedsRollback(c.now, 240s)), c.rollback);
  }
}

TEST(Pending, RefusedVersionIsTheFileTrimmedOrEmpty) {
  Installed m;
  EXPECT_EQ(agent::refusedVersion(m.sys, m.paths), "");
  m.sys.files[m.paths.refused()] = " 1.1.0\r\n";
  EXPECT_EQ(agent::refusedVersion(m.sys, m.paths), "1.1.0");
}

TEST(Pending, UpdateBaseComesFromTheDefaultRelay) {
  struct Case {
    int line;
    const char* relay;
    const char* base;
  };
  const Case cases[] = {
      {__LINE__, "wss://relay.example/remote", "https://relay.example/remote/update/"},
      {__LINE__, "wss://relay.example/remote///", "https://relay.example/remote/update/"},
      {__LINE__, "wss://relay.example:8443", "https://relay.example:8443/update/"},
      {__LINE__, "ws://relay.example/remote", "ws://relay.example/remote/update/"},
      {__LINE__, "", "/update/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(agent::updateBase(c.relay), c.base);
  }
}

}  // namespace
