#include "agent/exchange/chat.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "agent/agent.h"
#include "base/time.h"
#include "fakes/fake_facilities.h"
#include "support/viewer_harness.h"

namespace agent {
namespace {

using namespace std::chrono_literals;

std::string repeat(std::string_view unit, size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s += unit;
  return s;
}

wire::Message techChat(std::string text) {
  wire::Message m;
  m.Type = "chat";
  m.Text = std::move(text);
  return m;
}

TEST(CleanChat, TrimsUnicodeSpaceAndKeepsTheFirst2000CodePoints) {
  struct Case {
    int line;
    std::string in, out;
  };
  const Case cases[] = {
      {__LINE__, " \t\r\n \n", ""},
      {__LINE__, "\u3000\u00A0olá\u2029 ", "olá"},
      {__LINE__, "a  b", "a  b"},
      {__LINE__, repeat("x", 2000), repeat("x", 2000)},
      {__LINE__, repeat("x", 2001), repeat("x", 2000)},
      // Counted in code points, not bytes.
      {__LINE__, repeat("é", 2001), repeat("é", 2000)},
      {__LINE__, " " + repeat("😀", 2000) + "z ", repeat("😀", 2000)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(cleanChat(c.in), c.out);
  }
}

TEST(ChatJson, WritesFromTextAndLocalTime) {
  const auto t = std::chrono::system_clock::time_point(std::chrono::seconds(1781816658)) + 500ms;
  EXPECT_EQ(chatMsgJson(ChatMsg{"tecnico", "a<b", t}),
            R"({"from":"tecnico","text":"a\u003cb","time":")" + base::rfc3339(t) + R"("})");
}

TEST(Chat, TechnicianMessagesKeepTheNewest200) {
  Agent a(AgentConfig{}, platform::Facilities{});
  for (int i = 1; i <= 250; ++i) (void)a.chatFromLocal("local " + std::to_string(i));
  {
    std::lock_guard lock(a.mu);
    EXPECT_EQ(a.chat.size(), 250u) << "local messages never shorten the log";
  }
  a.chatFromTech(techChat("   "));
  {
    std::lock_guard lock(a.mu);
    EXPECT_EQ(a.chat.size(), 250u) << "an empty message is dropped";
  }
  a.chatFromTech(techChat("  oi\n"));
  EXPECT_EQ(a.status().Size, 200);
  std::lock_guard lock(a.mu);
  ASSERT_EQ(a.chat.size(), 200u);
  EXPECT_EQ(a.chat.front().Text, "local 52");
  EXPECT_EQ(a.chat.back().From, "tecnico");
  EXPECT_EQ(a.chat.back().Text, "oi");
}

TEST(Chat, The201stTechnicianMessageDropsTheOldest) {
  Agent a(AgentConfig{}, platform::Facilities{});
  for (int i = 1; i <= 201; ++i) a.chatFromTech(techChat(std::to_string(i)));
  std::lock_guard lock(a.mu);
  ASSERT_EQ(a.chat.size(), 200u);
  EXPECT_EQ(a.chat.front().Text, "2");
  EXPECT_EQ(a.chat.back().Text, "201");
}

TEST(Chat, OpensThePanelOnlyWhenNobodyWatchesIt) {
  struct Case {
    int line;
    std::optional<base::Duration> seenAgo;  // nullopt: the panel never asked
    std::string url;
    bool embedded;
    bool opens;
  };
  const Case cases[] = {
      {__LINE__, std::nullopt, "http://127.0.0.1:47823/#t", false, true},
      {__LINE__, 1s, "http://127.0.0.1:47823/#t", false, false},
      {__LINE__, 6s, "http://127.0.0.1:47823/#t", false, true},
      {__LINE__, std::nullopt, "http://127.0.0.1:47823/#t", true, false},
      {__LINE__, std::nullopt, "", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    fakes::FakeFacilities os;
    AgentConfig cfg;
    cfg.panelUrl = c.url;
    cfg.embedded = c.embedded;
    Agent a(cfg, os.take({fakes::Facility::kBrowser}));
    if (c.seenAgo) {
      std::lock_guard lock(a.mu);
      a.panelSeen = base::Clock::now() - *c.seenAgo;
    }
    a.chatFromTech(techChat("olá"));
    a.chatFromTech(techChat(" "));  // dropped: opens nothing either
    std::vector<std::string> want;
    if (c.opens) want.push_back(c.url);
    EXPECT_EQ(os.browser.opened(), want);
  }
}

TEST(Chat, ABurstOfMessagesOpensOnePanel) {
  fakes::FakeFacilities os;
  fakes::FakeBrowser& browser = os.browser;
  AgentConfig cfg;
  cfg.panelUrl = "http://127.0.0.1:47823/#t";
  Agent a(cfg, os.take({fakes::Facility::kBrowser}));
  // Messages that arrive before the new window's first status request.
  for (int i = 0; i < 20; ++i) a.chatFromTech(techChat("mensagem " + std::to_string(i)));
  EXPECT_EQ(browser.opened().size(), 1u);

  // A window that never asked within 5 seconds (closed while loading) is
  // opened again by the next message.
  {
    std::lock_guard lock(a.mu);
    a.panelOpened = base::Clock::now() - 6s;
  }
  a.chatFromTech(techChat("ainda aí?"));
  a.chatFromTech(techChat("olá?"));
  EXPECT_EQ(browser.opened().size(), 2u);
}

TEST(Chat, LocalMessageIsLoggedAndSentCleaned) {
  Agent a(AgentConfig{}, platform::Facilities{});
  testsupport::ViewerLink viewer(a);
  ASSERT_TRUE(a.chatFromLocal("  " + repeat("y", 2001) + "\n").ok());
  auto sent = viewer.next();
  ASSERT_TRUE(sent);
  EXPECT_EQ(sent->kind, 1);
  EXPECT_EQ(sent->payload, R"({"type":"chat","text":")" + repeat("y", 2000) + R"("})");

  // Only white space: success, nothing logged, nothing sent.
  EXPECT_TRUE(a.chatFromLocal(" \n\t").ok());
  EXPECT_TRUE(viewer.quiet());
  std::lock_guard lock(a.mu);
  ASSERT_EQ(a.chat.size(), 1u);
  EXPECT_EQ(a.chat[0].From, "local");
}

TEST(Chat, LocalMessageWithoutViewerStaysInTheLog) {
  Agent a(AgentConfig{}, platform::Facilities{});
  Status st = a.chatFromLocal("alguém aí?");
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().message(), "sem sessão");
  std::lock_guard lock(a.mu);
  ASSERT_EQ(a.chat.size(), 1u);
  EXPECT_EQ(a.chat[0].Text, "alguém aí?");
}

}  // namespace
}  // namespace agent
