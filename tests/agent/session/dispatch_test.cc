#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "agent/agent.h"
#include "agent/session/dispatch.h"
#include "fakes/fake_facilities.h"
#include "support/viewer_harness.h"
#include "wire/message.h"

namespace agent {
namespace {

using testsupport::Viewer;
using testsupport::ViewerHarness;

wire::Message control(std::string type) {
  wire::Message m;
  m.Type = std::move(type);
  return m;
}

std::vector<std::string> drainClipboard(ViewerHarness& h) {
  auto q = h.locked([](Agent& a) { return a.peer.clipIn; });
  std::vector<std::string> out;
  if (!q) return out;
  while (auto t = q->tryReceive()) out.push_back(std::move(*t));
  return out;
}

bool acks(ViewerHarness& h) {
  return h.locked([](Agent& a) { return a.peer.acks; });
}

TEST(Dispatch, FramesWithoutAnAdmittedViewerAreDropped) {
  ViewerHarness h;
  h.raw(std::string(40, 'x'));  // no handshake at all
  EXPECT_TRUE(h.quiet());
  // Verified but not yet approved: the viewer's keys are good, yet the
  // frame is neither opened nor answered with a kick.
  Viewer v = h.verified();
  ASSERT_TRUE(h.waitState(State::kAwaitingApproval));
  h.control(v, control("ack"));
  EXPECT_TRUE(h.quiet());
  EXPECT_FALSE(acks(h));
  EXPECT_EQ(h.state(), State::kAwaitingApproval);
  EXPECT_EQ(h.agent->sendSealed(SealedKind::kControl, "{}").error().message(), "sem sessão");
  EXPECT_TRUE(h.quiet());
}

TEST(Dispatch, AFrameThatDoesNotOpenKicksAndEndsTheViewer) {
  struct Case {
    const char* name;
    std::string (*spoil)(std::string frame, const std::string& previous);
  };
  const Case cases[] = {
      {"one byte altered", [](std::string f, const std::string&) { f[f.size() / 2] ^= 0x01; return f; }},
      {"too short", [](std::string f, const std::string&) { return f.substr(0, 20); }},
      {"replayed", [](std::string, const std::string& previous) { return previous; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ViewerHarness h;
    Viewer v = h.admitted();
    const std::string first = v.channel->Seal(1, R"({"type":"ack"})");
    h.raw(first);
    ASSERT_TRUE(acks(h));
    h.raw(c.spoil(v.channel->Seal(1, R"({"type":"ack"})"), first));
    EXPECT_EQ(h.nextText().Type, "kick");
    EXPECT_TRUE(h.quiet());
    EXPECT_TRUE(h.locked([](Agent& a) {
      return a.state == State::kReady && !a.viewer && !a.peer.channel && !a.peer.acks && !a.peer.clipIn;
    }));
  }
}

TEST(Dispatch, UnreadableOrUnknownMessagesAreIgnored) {
  ViewerHarness h;
  Viewer v = h.admitted();
  h.sealed(v, 1, "not json");
  h.sealed(v, 1, "[1,2]");
  h.sealed(v, 1, R"({"type":"ack"} {"type":"ack"})");
  h.sealed(v, 1, R"({"type":"ack","x":"wrong type"})");
  h.sealed(v, 1, R"({"type":"teleport"})");
  h.sealed(v, 2, "\xff\xd8 a jpeg from the viewer");
  h.sealed(v, 9, "?");
  EXPECT_TRUE(h.quiet());
  EXPECT_FALSE(acks(h));
  // The session goes on, counters in step.
  h.control(v, control("ack"));
  EXPECT_TRUE(acks(h));
  EXPECT_EQ(h.state(), State::kInSession);
}

TEST(Dispatch, ClipboardTextIsQueuedUpToTheLimitAndFourDeep) {
  ViewerHarness h;  // no clipboard facility: the queue is left for the test
  Viewer v = h.admitted();
  std::string e262144;
  for (int i = 0; i < 262144; ++i) e262144 += "\xc3\xa9";  // é: two bytes, one character
  struct Case {
    const char* name;
    std::string text;
    bool queued;
  };
  const Case cases[] = {
      {"262144 characters", e262144, true},
      {"262145 characters", e262144 + "a", false},
      {"invalid bytes count one each", std::string(262142, 'a') + "\xff\xfe", true},
      {"one invalid byte too many", std::string(262143, 'a') + "\xff\xfe", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Written by hand so that the invalid bytes reach the agent as they are.
    h.sealed(v, 1, R"({"type":"clipboard","text":")" + c.text + R"("})");
    EXPECT_EQ(drainClipboard(h).size(), c.queued ? 1u : 0u);
  }

  for (int i = 1; i <= 5; ++i) {
    wire::Message m = control("clipboard");
    m.Text = "copiado " + std::to_string(i);
    h.control(v, m);  // never waits on the full queue
  }
  EXPECT_EQ(drainClipboard(h), (std::vector<std::string>{"copiado 1", "copiado 2", "copiado 3", "copiado 4"}));
  EXPECT_TRUE(h.quiet());
}

TEST(Dispatch, MonitorIndexMustBeWithinTheCount) {
  {
    SCOPED_TRACE("no monitor enumerated: the count is one");
    struct Case {
      int line;
      int64_t index;
      bool accepted;
    };
    const Case cases[] = {{__LINE__, 0, true}, {__LINE__, 1, false}, {__LINE__, -1, false}};
    for (const Case& c : cases) {
      SCOPED_TRACE(c.line);
      ViewerHarness h;
      Viewer v = h.admitted();
      h.agent->monitors.selectMonitor(7);  // so that a choice of 0 shows
      wire::Message m = control("monitor");
      m.Monitor = c.index;
      h.control(v, m);
      EXPECT_EQ(h.agent->monitors.selectedMonitor(), c.accepted ? c.index : 7);
      EXPECT_EQ(h.locked([](Agent& a) { return a.peer.newMonitor; }), c.accepted);
      EXPECT_TRUE(h.quiet());
    }
  }
  {
    SCOPED_TRACE("two monitors, with the frame stream");
    testsupport::HarnessOptions o;
    o.withScreen = true;
    ViewerHarness h(o);
    h.screen.items = {{{0, 0, 1920, 1080}, true}, {{1920, 0, 3200, 1024}, false}};
    Viewer v = h.admitted();
    auto first = h.nextControl(v, "screen");
    ASSERT_TRUE(first);
    EXPECT_EQ(first->Monitor, 0);
    EXPECT_EQ(first->Monitors, 2);
    for (int64_t index : {-1, 2}) {
      wire::Message m = control("monitor");
      m.Monitor = index;
      h.control(v, m);
      EXPECT_EQ(h.agent->monitors.selectedMonitor(), 0);
    }
    wire::Message m = control("monitor");
    m.Monitor = 1;
    h.control(v, m);
    EXPECT_EQ(h.agent->monitors.selectedMonitor(), 1);
    auto switched = h.nextControl(v, "screen");
    ASSERT_TRUE(switched);
    EXPECT_EQ(switched->Monitor, 1);
    EXPECT_EQ(switched->Width, 1280);
    EXPECT_EQ(switched->Height, 1024);
  }
}

TEST(Dispatch, AnAckCountsOnlyForTheSessionItWasOpenedIn) {
  ViewerHarness h;
  Viewer v = h.admitted();
  h.locked([](Agent& a) { a.peer.video.sent(base::Clock::now()); });
  h.control(v, control("ack"));
  EXPECT_TRUE(h.locked([](Agent& a) { return a.peer.acks && a.peer.video.count == 0; }));

  // An ack opened with the channel of a session that then ended.
  SealedSession opened{h.locked([](Agent& a) { return a.peer.channel; }), 0, 0};
  h.agent->endViewer();
  h.locked([](Agent& a) { a.peer.video.sent(base::Clock::now()); });
  dispatchControl(*h.agent, opened, control("ack"));
  EXPECT_TRUE(h.locked([](Agent& a) { return !a.peer.acks && a.peer.video.count == 1; }));
}

TEST(Dispatch, FeatureMessagesReachTheirHandlers) {
  testsupport::HarnessOptions o;
  o.withScreen = true;
  ViewerHarness h(o);
  h.screen.items = {{{-1920, 0, 0, 1080}, true}};
  Viewer v = h.admitted();
  auto screen = h.nextControl(v, "screen");  // the frame size input is mapped with
  ASSERT_TRUE(screen);
  ASSERT_EQ(screen->Width, 1920);
  ASSERT_EQ(screen->Height, 1080);
  wire::Message move = control("input");
  move.Action = "move";
  move.X = 480;
  move.Y = 270;
  h.control(v, move);
  ASSERT_FALSE(h.input.log.empty());
  EXPECT_EQ(h.input.log.back(), "move -1440,270");

  wire::Message chat = control("chat");
  chat.Text = "olá";
  h.control(v, chat);
  EXPECT_TRUE(h.locked([](Agent& a) { return a.chat.size() == 1 && a.chat[0].Text == "olá"; }));
  EXPECT_EQ(h.state(), State::kInSession);
}

TEST(Dispatch, SendSealedNeedsTheSessionAndDropsABrokenLink) {
  ViewerHarness h;
  EXPECT_EQ(h.agent->sendSealed(SealedKind::kControl, "{}").error().message(), "sem sessão");
  EXPECT_TRUE(h.quiet());

  Viewer v = h.admitted();
  wire::Message m = control("chat");
  m.Text = "um";
  ASSERT_TRUE(h.agent->sendSealedJson(m).ok());
  ASSERT_TRUE(h.agent->sendSealed(SealedKind::kFrame, "jpeg").ok());
  auto first = h.nextSealed(v);
  auto second = h.nextSealed(v);
  ASSERT_TRUE(first && second);  // opened in order: counters 0 and 1
  EXPECT_EQ(first->kind, 1);
  EXPECT_EQ(first->payload, R"({"type":"chat","text":"um"})");
  EXPECT_EQ(second->kind, 2);
  EXPECT_EQ(second->payload, "jpeg");

  h.link->failNextWrite("escrita falhou");
  Status st = h.agent->sendSealed(SealedKind::kControl, "{}");
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().message(), "escrita falhou");
  EXPECT_TRUE(h.link->waitClosed(testsupport::kLimit));
}


TEST(Dispatch, InputOfAnEndedViewerIsNotInjected) {
  fakes::FakeFacilities os;
  Agent a(AgentConfig{}, os.take({fakes::Facility::kInput}));
  testsupport::ViewerLink link(a);
  const std::shared_ptr<secure::Channel> channel = a.peer.channel;
  wire::Message key = control("input");
  key.Action = "keydown";
  key.Key = "KeyA";
  // A key press opened just before the viewer ends races its release: the
  // key must never stay down afterwards. Repeated to catch a press that
  // lands after the release.
  for (int i = 0; i < 200; ++i) {
    SCOPED_TRACE(i);
    {
      std::lock_guard lock(a.mu);
      a.peer.channel = channel;
      a.peer.link = a.conn;
      a.viewer = true;
    }
    const SealedSession opened{channel, 0, 0};
    std::thread reader([&] { dispatchControl(a, opened, key); });
    a.endViewer();
    reader.join();
    ASSERT_TRUE(a.injector.pressedKeys().empty());
  }
}

}  // namespace
}  // namespace agent
