// The chat log that the panel and the technician share for one viewer
// session.

#include "agent/exchange/chat.h"

#include <chrono>

#include "agent/agent.h"
#include "base/time.h"
#include "base/utf8.h"
#include "platform/browser.h"
#include "wire/json.h"

namespace agent {
namespace {

// A panel that asked for the status this recently is on screen (it polls
// every second), so a new message needs no browser.
constexpr auto kPanelFresh = std::chrono::seconds(5);

}  // namespace

std::string cleanChat(std::string_view text) {
  std::string t = base::trimSpace(text);
  size_t pos = 0;
  for (size_t n = 0; pos < t.size() && n < kChatTextMax; ++n) base::decodeRune(t, pos);
  t.resize(pos);
  return t;
}

std::string chatMsgJson(const ChatMsg& m) {
  wire::ObjectWriter w;
  w.text("from", m.From);
  w.text("text", m.Text);
  w.text("time", base::rfc3339(m.Time));
  return w.finish();
}

void Agent::chatFromTech(const wire::Message& m) {
  std::string text = cleanChat(m.Text);
  if (text.empty()) return;
  std::string url;
  {
    std::lock_guard lock(mu);
    chat.push_back(ChatMsg{"tecnico", std::move(text), std::chrono::system_clock::now()});
    if (chat.size() > kChatLogMax) chat.erase(chat.begin(), chat.end() - kChatLogMax);
    const base::TimePoint now = base::Clock::now();
    auto recent = [&](base::TimePoint t) { return t != base::TimePoint{} && now - t <= kPanelFresh; };
    // A window opened here polls only once it has loaded; until then it
    // counts as a panel on screen, so a burst of messages opens one window.
    if (recent(panelSeen) || recent(panelOpened) || panelUrl.empty() || embedded || !os.browser) return;
    panelOpened = now;
    url = panelUrl;
  }
  os.browser->open(url);
}

Status Agent::chatFromLocal(std::string text) {
  text = cleanChat(text);
  if (text.empty()) return Status::Ok();
  {
    std::lock_guard lock(mu);
    chat.push_back(ChatMsg{"local", text, std::chrono::system_clock::now()});
  }
  wire::Message m;
  m.Type = "chat";
  m.Text = std::move(text);
  return sendSealedJson(m);
}

}  // namespace agent
