#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "agent/agent.h"
#include "agent/machine/notices.h"
#include "support/viewer_harness.h"
#include "base/base64.h"
#include "wire/message.h"

namespace agent {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using testsupport::HarnessOptions;
using testsupport::kAccessCode;
using testsupport::Viewer;
using testsupport::ViewerHarness;

constexpr std::string_view kLockedOut = "Muitas tentativas com senha errada. Aguarde alguns minutos.";
constexpr std::string_view kRefused = "O acesso foi recusado no computador remoto.";
// Timed waits may wake this much before their deadline (Wine's timers do);
// far less than any wait that the checks below tell apart.
constexpr base::Duration kTimerSlack = milliseconds(20);

int fails(ViewerHarness& h) {
  return h.locked([](Agent& a) { return a.lockout.failures(); });
}
base::TimePoint lockedTo(ViewerHarness& h) {
  return h.locked([](Agent& a) { return a.lockout.lockedTo(); });
}
// As if the lock had run out: time passing alone. The same count of
// failures, all of them an hour ago, far longer than the longest lock.
void expireLock(ViewerHarness& h) {
  h.locked([](Agent& a) {
    const base::TimePoint longAgo = base::Clock::now() - std::chrono::hours(1);
    Lockout past;
    for (int i = 0; i < a.lockout.failures(); ++i) past.fail(longAgo);
    a.lockout = past;
  });
}

TEST(Admission, FailuresLockOutMoreAndMoreAndOnlySuccessResets) {
  ViewerHarness h;
  // Wrong code, bad Base64, a public value that is no group element: all
  // one failed attempt each.
  const auto wrongAnswer = [](Viewer& v, int n) {
    if (n % 3 == 1) return ViewerHarness::answer(v, "00000000");
    wire::Message m;
    m.Type = "pake";
    m.Pub = n % 3 == 2 ? "no base64!" : base::base64Encode(std::string(32, '\xff'));
    m.Confirm = base::base64Encode(std::string(32, 'c'));
    return wire::toJson(m);
  };
  struct Case {
    int failures;
    base::Duration lock;
  };
  const Case cases[] = {{1, {}},          {2, {}},          {3, {}},           {4, {}},           {5, seconds(30)},
                        {6, seconds(60)}, {7, seconds(120)}, {8, seconds(240)}, {9, seconds(300)}, {10, seconds(300)}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.failures);
    expireLock(h);
    Viewer v;
    ASSERT_EQ(h.join(v).Type, "pake");
    const base::TimePoint before = base::Clock::now();
    h.relay(wrongAnswer(v, c.failures));
    const base::TimePoint after = base::Clock::now();
    EXPECT_EQ(h.nextText().Type, "auth_failed");
    EXPECT_EQ(fails(h), c.failures);
    if (c.lock == base::Duration{}) {
      EXPECT_LE(lockedTo(h), after);
      continue;
    }
    EXPECT_GE(lockedTo(h), before + c.lock);
    EXPECT_LE(lockedTo(h), after + c.lock);

    // While the lock holds, a joining viewer gets no challenge.
    Viewer refused;
    wire::Message denied = h.join(refused);
    EXPECT_EQ(denied.Type, "denied");
    EXPECT_EQ(denied.Error, kLockedOut);
    EXPECT_EQ(h.nextText().Type, "kick");
    EXPECT_TRUE(h.quiet());
    EXPECT_EQ(fails(h), c.failures);
  }

  // A right answer after the lock clears everything; the next failure
  // starts from one again.
  expireLock(h);
  Viewer v = h.verified();
  EXPECT_EQ(fails(h), 0);
  EXPECT_EQ(lockedTo(h), base::TimePoint{});
  Viewer again;
  ASSERT_EQ(h.join(again).Type, "pake");
  h.relay(ViewerHarness::answer(again, "11111111"));
  EXPECT_EQ(h.nextText().Type, "auth_failed");
  EXPECT_EQ(fails(h), 1);
  EXPECT_LE(lockedTo(h), base::Clock::now());
}

TEST(Admission, AnAnswerIsCheckedOnlyAgainstTheCurrentPartyOnce) {
  {
    SCOPED_TRACE("second answer to one handshake");
    ViewerHarness h;
    Viewer v;
    ASSERT_EQ(h.join(v).Type, "pake");
    const std::string answer = ViewerHarness::answer(v, kAccessCode);
    h.relay(answer);
    EXPECT_EQ(h.nextText().Type, "auth_ok");
    EXPECT_EQ(h.nextText().Type, "pake_ok");
    h.relay(answer);
    EXPECT_TRUE(h.quiet());
    EXPECT_EQ(fails(h), 0);
  }
  {
    SCOPED_TRACE("answer to an older handshake");
    ViewerHarness h;
    Viewer older, newer;
    ASSERT_EQ(h.join(older).Type, "pake");
    const std::string stale = ViewerHarness::answer(older, kAccessCode);
    ASSERT_EQ(h.join(newer).Type, "pake");
    h.relay(stale);
    EXPECT_EQ(h.nextText().Type, "auth_failed");
    EXPECT_EQ(fails(h), 1);
    // The newer viewer's own, right answer finds its party used up.
    h.relay(ViewerHarness::answer(newer, kAccessCode));
    EXPECT_TRUE(h.quiet());
    EXPECT_EQ(fails(h), 1);
    EXPECT_EQ(h.state(), State::kReady);
  }
}

TEST(Admission, OnlyATrustedViewerOfAnUnattendedCopySkipsThePrompt) {
  struct Case {
    int line;
    bool unattended;
    bool trusted;
    bool prompt;
  };
  const Case cases[] = {
      {__LINE__, true, true, false},
      {__LINE__, true, false, true},
      {__LINE__, false, true, true},
      {__LINE__, false, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    HarnessOptions o;
    o.unattended = c.unattended;
    ViewerHarness h(o);
    h.verified(c.trusted);
    if (c.prompt) {
      auto p = h.prompter.waitOpened(1, testsupport::kLimit);
      ASSERT_NE(p, nullptr);
      EXPECT_EQ(p->request.caption, approvalCaption());
      EXPECT_EQ(h.state(), State::kAwaitingApproval);
      continue;
    }
    EXPECT_TRUE(h.waitState(State::kInSession));
    EXPECT_TRUE(h.locked([](Agent& a) { return a.viewer && a.peer.channel && !a.peer.decision; }));
    EXPECT_TRUE(h.prompter.prompts().empty());
    EXPECT_TRUE(h.quiet());  // admission itself is announced by no message
  }
}

TEST(Admission, UnansweredRequestIsRefusedAfterItsWaitAndThePromptCloses) {
  HarnessOptions o;
  o.approvalWait = milliseconds(300);
  ViewerHarness h(o);
  h.verified();
  const base::TimePoint verifiedAt = base::Clock::now();
  auto p = h.prompter.waitOpened(1, testsupport::kLimit);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->request.timeout, o.approvalWait);
  wire::Message denied = h.nextText();
  EXPECT_GE(base::Clock::now() - verifiedAt, o.approvalWait - kTimerSlack);
  EXPECT_EQ(denied.Type, "denied");
  EXPECT_EQ(denied.Error, kRefused);
  EXPECT_EQ(h.nextText().Type, "kick");
  EXPECT_TRUE(p->waitReleased(testsupport::kLimit));
  EXPECT_TRUE(p->closeRequested());
  EXPECT_TRUE(h.waitState(State::kReady));
  EXPECT_FALSE(h.agent->answerApproval(Answer::kAllow).ok());
}

TEST(Admission, PanelOrPromptDecides) {
  enum class From { kPanel, kPrompt, kPanelWithoutPrompter, kPanelAfterPromptFailed };
  struct Case {
    int line;
    From from;
    bool allow;
    platform::PromptAnswer promptAnswer = platform::PromptAnswer::kAllow;
  };
  const Case cases[] = {
      {__LINE__, From::kPanel, true},
      {__LINE__, From::kPanel, false},
      {__LINE__, From::kPrompt, true, platform::PromptAnswer::kAllow},
      {__LINE__, From::kPrompt, false, platform::PromptAnswer::kDeny},
      {__LINE__, From::kPrompt, false, platform::PromptAnswer::kTimeout},
      {__LINE__, From::kPanelWithoutPrompter, true},
      {__LINE__, From::kPanelAfterPromptFailed, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    HarnessOptions o;
    o.withPrompter = c.from != From::kPanelWithoutPrompter;
    ViewerHarness h(o);
    if (c.from == From::kPanelAfterPromptFailed) h.prompter.openError = Error("não disponível nesta plataforma");
    Viewer v = h.verified();
    std::shared_ptr<fakes::FakePromptState> p;
    if (c.from == From::kPanel || c.from == From::kPrompt) {
      p = h.prompter.waitOpened(1, testsupport::kLimit);
      ASSERT_NE(p, nullptr);
    }
    ASSERT_TRUE(h.waitState(State::kAwaitingApproval));
    if (c.from == From::kPrompt) {
      p->answer(c.promptAnswer);
    } else {
      const Answer answer = c.allow ? Answer::kAllow : Answer::kRefuse;
      ASSERT_TRUE(testsupport::eventually([&] { return h.agent->answerApproval(answer).ok(); }));
    }
    if (c.allow) {
      EXPECT_TRUE(h.waitState(State::kInSession));
      EXPECT_TRUE(h.locked([](Agent& a) { return a.viewer && a.peer.clipIn != nullptr; }));
      EXPECT_TRUE(h.quiet());
      // The channel in place is the one this viewer agreed on.
      ASSERT_TRUE(h.agent->sendSealed(SealedKind::kControl, R"({"type":"chat","text":"oi"})").ok());
      auto opened = h.nextSealed(v);
      ASSERT_TRUE(opened);
      EXPECT_EQ(opened->payload, R"({"type":"chat","text":"oi"})");
    } else {
      wire::Message denied = h.nextText();
      EXPECT_EQ(denied.Type, "denied");
      EXPECT_EQ(denied.Error, kRefused);
      EXPECT_EQ(h.nextText().Type, "kick");
      EXPECT_TRUE(h.waitState(State::kReady));
      EXPECT_FALSE(h.locked([](Agent& a) { return a.viewer || a.peer.channel != nullptr; }));
    }
    // A panel answer closes the box as Cancel; the box goes in every case.
    if (p) {
      EXPECT_TRUE(p->waitReleased(testsupport::kLimit));
      if (c.from == From::kPanel) {
        EXPECT_TRUE(p->closeRequested());
      }
    }
    EXPECT_TRUE(testsupport::eventually([&] { return !h.agent->answerApproval(Answer::kAllow).ok(); }));
    EXPECT_EQ(h.agent->answerApproval(Answer::kAllow).error().message(), "não há pedido de acesso");
  }
}

// A box that takes its time to go away once closed: the request stays open
// until the test lets the box go.
class SlowPrompter final : public platform::Prompter {
 public:
  base::SignalPtr gone = base::makeSignal();
  base::SignalPtr opened = base::makeSignal();

  Result<std::unique_ptr<platform::ApprovalPrompt>> open(const platform::PromptRequest&) override {
    opened->close();
    return std::unique_ptr<platform::ApprovalPrompt>(std::make_unique<Box>(gone));
  }

 private:
  class Box final : public platform::ApprovalPrompt {
   public:
    explicit Box(base::SignalPtr gone) : gone_(std::move(gone)) {}
    Result<platform::PromptAnswer> wait() override {
      gone_->wait();
      return platform::PromptAnswer::kClosed;
    }
    void close() override {}

   private:
    base::SignalPtr gone_;
  };
};

TEST(Admission, TwoQuickAnswersTheFirstDecides) {
  SlowPrompter slow;
  HarnessOptions o;
  o.prompter = &slow;
  ViewerHarness h(o);
  h.verified();
  ASSERT_TRUE(slow.opened->waitFor(testsupport::kLimit));
  ASSERT_TRUE(testsupport::eventually([&] { return h.agent->answerApproval(Answer::kAllow).ok(); }));
  // The request has not closed yet (its box is still going away).
  EXPECT_TRUE(h.agent->answerApproval(Answer::kRefuse).ok());
  slow.gone->close();
  EXPECT_TRUE(h.waitState(State::kInSession));
  EXPECT_TRUE(h.quiet());
  Status late = h.agent->answerApproval(Answer::kRefuse);
  ASSERT_FALSE(late.ok());
  EXPECT_EQ(late.error().message(), "não há pedido de acesso");
  EXPECT_EQ(h.state(), State::kInSession);
}

TEST(Admission, EndingTheViewerDuringARequestRefusesItSilently) {
  ViewerHarness h;
  h.verified();
  auto p = h.prompter.waitOpened(1, testsupport::kLimit);
  ASSERT_NE(p, nullptr);
  ASSERT_TRUE(h.waitState(State::kAwaitingApproval));
  h.agent->endViewer();
  EXPECT_EQ(h.state(), State::kReady);
  EXPECT_TRUE(p->waitReleased(testsupport::kLimit));
  EXPECT_TRUE(testsupport::eventually([&] { return !h.agent->answerApproval(Answer::kAllow).ok(); }));
  EXPECT_TRUE(h.quiet());  // no "denied", no "kick": the generation moved on
  EXPECT_EQ(h.state(), State::kReady);
  EXPECT_FALSE(h.locked([](Agent& a) { return a.viewer || a.peer.channel != nullptr; }));
}

TEST(Admission, EndingTheViewerEmptiesTheChatAndReleasesInput) {
  ViewerHarness h;
  Viewer v = h.admitted();
  wire::Message chat;
  chat.Type = "chat";
  chat.Text = "bom dia";
  h.control(v, chat);
  wire::Message key;
  key.Type = "input";
  key.Action = "keydown";
  key.Key = "KeyA";
  h.control(v, key);
  ASSERT_EQ(h.locked([](Agent& a) { return a.chat.size(); }), 1u);
  ASSERT_EQ(h.input.log.back(), "key 41 down");

  const uint64_t gen = h.locked([](Agent& a) { return a.peer.gen; });
  h.relay(R"({"type":"viewer_left"})");
  EXPECT_EQ(h.input.log.back(), "key 41 up");
  EXPECT_TRUE(h.agent->injector.pressedKeys().empty());
  EXPECT_TRUE(h.locked([&](Agent& a) {
    return a.chat.empty() && !a.viewer && !a.peer.channel && !a.peer.clipIn && a.peer.gen == gen + 1 &&
           a.state == State::kReady;
  }));
  EXPECT_TRUE(h.quiet());
}

TEST(Admission, ANewerRequestIsAnsweredOnItsOwn) {
  enum class From { kPanel, kPrompt, kNobody };
  for (From from : {From::kPanel, From::kPrompt, From::kNobody}) {
    SCOPED_TRACE(static_cast<int>(from));
    HarnessOptions o;
    // Long enough that the first request cannot time out before the second
    // viewer joins; short enough to wait out for the unanswered case.
    if (from == From::kNobody) o.approvalWait = milliseconds(1500);
    ViewerHarness h(o);
    h.verified();
    auto older = h.prompter.waitOpened(1, testsupport::kLimit);
    ASSERT_NE(older, nullptr);
    Viewer v = h.verified();
    const base::TimePoint newerVerifiedAt = base::Clock::now();
    auto newer = h.prompter.waitOpened(2, testsupport::kLimit);
    ASSERT_NE(newer, nullptr);
    // The stale wait ends and takes only its own box along.
    EXPECT_TRUE(older->waitReleased(testsupport::kLimit));
    EXPECT_FALSE(newer->closeRequested());
    EXPECT_EQ(h.state(), State::kAwaitingApproval);

    if (from == From::kNobody) {
      wire::Message denied = h.nextText();
      EXPECT_GE(base::Clock::now() - newerVerifiedAt, o.approvalWait - kTimerSlack);
      EXPECT_EQ(denied.Type, "denied");
      EXPECT_EQ(h.nextText().Type, "kick");
      EXPECT_TRUE(h.quiet());  // once, for the newer request only
      EXPECT_TRUE(h.waitState(State::kReady));
      continue;
    }
    if (from == From::kPanel) {
      ASSERT_TRUE(testsupport::eventually([&] {
        return h.locked([](Agent& a) { return a.peer.decision != nullptr; }) &&
               h.agent->answerApproval(Answer::kAllow).ok();
      }));
    } else {
      newer->answer(platform::PromptAnswer::kAllow);
    }
    EXPECT_TRUE(h.waitState(State::kInSession));
    EXPECT_TRUE(h.quiet());
    ASSERT_TRUE(h.agent->sendSealed(SealedKind::kControl, R"({"type":"x"})").ok());
    auto opened = h.nextSealed(v);
    ASSERT_TRUE(opened);  // sealed for the newer viewer
  }
}

TEST(Admission, AJoinDuringASessionKeepsTheWordUntilTheRequest) {
  ViewerHarness h;
  Viewer first = h.admitted();
  h.locked([](Agent& a) { a.monitors.selectMonitor(1); });
  Viewer next;
  ASSERT_EQ(h.join(next).Type, "pake");
  EXPECT_TRUE(h.locked([](Agent& a) { return a.state == State::kInSession && a.viewer && !a.peer.channel; }));
  EXPECT_EQ(h.agent->monitors.selectedMonitor(), 0);
  // Without a channel the old viewer's frames are dropped, without a kick.
  wire::Message ack;
  ack.Type = "ack";
  h.control(first, ack);
  EXPECT_TRUE(h.quiet());
  EXPECT_EQ(h.agent->sendSealed(SealedKind::kControl, "{}").error().message(), "sem sessão");
}

// A new handshake and the end of a viewer forget the same things of the
// viewer before: only the new challenge's party and connection differ.
TEST(Admission, ANewHandshakeAndTheEndOfAViewerForgetTheSameViewerState) {
  for (const bool joins : {true, false}) {
    SCOPED_TRACE(joins ? "viewer_joined" : "viewer_left");
    ViewerHarness h;
    Viewer first = h.admitted();
    // As if a request were still waiting and the session had run a while.
    auto waiting = std::make_shared<base::Queue<Answer>>(1);
    const uint64_t gen = h.locked([&](Agent& a) {
      a.peer.decision = waiting;
      a.peer.acks = true;
      a.peer.newMonitor = true;
      a.peer.video.sent(base::Clock::now());
      a.peer.video.level = 2;
      a.width = 1920;
      a.height = 1080;
      return a.peer.gen;
    });
    ASSERT_TRUE(h.locked([](Agent& a) { return a.peer.clipIn && a.peer.channel; }));
    if (joins) {
      Viewer next;
      ASSERT_EQ(h.join(next).Type, "pake");
    } else {
      h.relay(R"({"type":"viewer_left"})");
      ASSERT_TRUE(testsupport::eventually([&] { return h.locked([](Agent& a) { return a.peer.gen; }) != gen; }));
    }
    h.locked([&](Agent& a) {
      EXPECT_EQ(a.peer.gen, gen + 1);
      EXPECT_FALSE(a.peer.channel);
      EXPECT_FALSE(a.peer.clipIn);
      EXPECT_FALSE(a.peer.acks);
      EXPECT_FALSE(a.peer.newMonitor);
      EXPECT_EQ(a.peer.video.count, 0);
      EXPECT_EQ(a.peer.video.level, 0);
      EXPECT_EQ(a.width, 0);
      EXPECT_EQ(a.height, 0);
      EXPECT_EQ(a.peer.party != nullptr, joins);
      EXPECT_EQ(a.peer.link != nullptr, joins);
    });
    EXPECT_EQ(waiting->tryReceive(), std::optional<Answer>(Answer::kRefuse));
  }
}


TEST(Admission, TurningSharingOffDuringARequestLeavesItOff) {
  // The request's wait wakes when sharing goes and races the reader's own
  // end of the viewer; repeated so that a wait that acts anyway is caught.
  enum class Off { kStop, kRestart };
  for (Off off : {Off::kStop, Off::kRestart}) {
    for (int i = 0; i < 25; ++i) {
      SCOPED_TRACE(testing::Message() << (off == Off::kStop ? "stop " : "restart ") << i);
      HarnessOptions o;
      o.withPrompter = false;  // nothing to close first: the wait wakes at once
      ViewerHarness h(o);
      h.verified();
      ASSERT_TRUE(h.waitState(State::kAwaitingApproval));
      std::shared_ptr<fakes::FakeConnection> next;
      if (off == Off::kStop) {
        h.agent->stop();
      } else {
        next = h.transport.expectConnection();
        ASSERT_TRUE(h.agent->start("ws://127.0.0.1:8080", "chave").ok());
      }
      // The wait has ended once its request is gone.
      ASSERT_TRUE(testsupport::eventually([&] { return h.locked([](Agent& a) { return !a.peer.decision; }); }));
      if (off == Off::kStop) {
        EXPECT_EQ(h.state(), State::kStopped);
        continue;
      }
      ASSERT_TRUE(next->waitWritten(1, testsupport::kLimit));
      EXPECT_EQ(h.state(), State::kConnecting);
      // The new connection carries its own registration and nothing of the
      // old request ("denied", "kick").
      EXPECT_FALSE(next->waitWritten(2, milliseconds(100)));
      EXPECT_TRUE(h.locked([](Agent& a) { return !a.viewer && !a.peer.channel; }));
    }
  }
}

TEST(Admission, ANewHandshakeStartsTheViewerStateAfresh) {
  HarnessOptions o;
  o.withScreen = true;
  ViewerHarness h(o);
  h.screen.items = {{{0, 0, 1920, 1080}, true}};
  Viewer first = h.admitted();
  ASSERT_TRUE(h.nextControl(first, "screen"));
  auto frame = h.nextSealed(first);  // a still screen: one frame, then nothing
  ASSERT_TRUE(frame);
  ASSERT_EQ(frame->kind, 2);
  ASSERT_EQ(h.locked([](Agent& a) { return a.width; }), 1920);

  // The first viewer holds Shift and the left button and has asked for a
  // monitor switch, which its stream, stuck in a capture, has not taken.
  h.screen.holdCaptures();
  ASSERT_TRUE(h.screen.waitCapturing(testsupport::kLimit));
  wire::Message m;
  m.Type = "input";
  m.Action = "keydown";
  m.Key = "ShiftLeft";
  h.control(first, m);
  m.Action = "down";
  m.Key = "left";
  h.control(first, m);
  wire::Message monitor;
  monitor.Type = "monitor";
  h.control(first, monitor);
  ASSERT_FALSE(h.agent->injector.pressedKeys().empty());

  Viewer next;
  ASSERT_EQ(h.join(next).Type, "pake");
  // Released at once, not after the whole next request.
  EXPECT_TRUE(h.agent->injector.pressedKeys().empty());
  EXPECT_FALSE(h.agent->injector.buttonHeld("left"));
  const std::vector<std::string> log = h.input.log;
  EXPECT_NE(std::find(log.begin(), log.end(), "key A0 up"), log.end());
  EXPECT_NE(std::find(log.begin(), log.end(), "mouse 0x0004 0"), log.end());
  EXPECT_TRUE(h.locked([](Agent& a) { return a.width == 0 && a.height == 0 && !a.peer.newMonitor; }));

  // Admitted, but its stream has announced no frame yet: its pointer input
  // has no frame to be mapped against and is ignored.
  h.relay(ViewerHarness::answer(next, kAccessCode));
  EXPECT_EQ(h.nextText().Type, "auth_ok");
  EXPECT_EQ(h.nextText().Type, "pake_ok");
  next.channel.emplace(next.keys->ViewerChannel());
  ASSERT_TRUE(testsupport::eventually([&] { return h.agent->answerApproval(Answer::kAllow).ok(); }));
  ASSERT_TRUE(h.waitState(State::kInSession));
  const size_t before = h.input.log.size();
  m.Action = "move";
  m.X = 100;
  m.Y = 100;
  h.control(next, m);
  EXPECT_EQ(h.input.log.size(), before);
  h.screen.releaseCaptures();
}

}  // namespace
}  // namespace agent
