#pragma once

// The test playing the relay and the viewer of an agent, on an in-memory
// relay link. The viewer's side of the key agreement and of the sealed
// channel is the real secure code, so what the agent sends is checked the
// way a viewer would check it.
//
// ViewerHarness: an agent of its own, registered at a scripted relay, and
// viewers that join, prove the code and are admitted as they would be.
// ViewerLink: a viewer installed straight into an existing agent, for the
// tests of one sealed feature.

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/agent.h"
#include "base/base64.h"
#include "fakes/fake_transport.h"
#include "secure/channel.h"
#include "secure/party.h"
#include "support/eventually.h"
#include "support/test_agent.h"
#include "wire/message.h"

namespace testsupport {

// A sealed frame of the agent, opened by the viewer.
struct Sealed {
  uint8_t kind = 0;
  std::string payload;
  wire::Message message;  // kind 1 only
};

// The frames the agent wrote on a relay link, read in order.
class WrittenFrames {
 public:
  explicit WrittenFrames(std::shared_ptr<fakes::FakeConnection> link) : link_(std::move(link)) {}

  // The next frame; nullopt when none came within `limit`.
  std::optional<platform::Connection::Frame> next(base::Duration limit = kLimit) {
    if (!link_->waitWritten(seen_ + 1, limit)) return std::nullopt;
    return link_->written()[seen_++];
  }
  // The next frame opened with `viewer`; nullopt when none came or it was
  // not a sealed frame of that channel.
  std::optional<Sealed> nextSealed(secure::Channel& viewer, base::Duration limit = kLimit) {
    std::optional<platform::Connection::Frame> f = next(limit);
    if (!f || f->kind != platform::Connection::Kind::kBinary) return std::nullopt;
    Result<secure::Channel::Opened> opened = viewer.Open(f->data);
    if (!opened.ok()) return std::nullopt;
    Sealed s;
    s.kind = opened->kind;
    s.payload = std::move(opened->payload);
    if (s.kind == 1) {
      Result<wire::Message> m = wire::fromJson(s.payload);
      if (m.ok()) s.message = *m;
    }
    return s;
  }
  // True when the agent writes nothing more within `wait`.
  bool quiet(base::Duration wait) { return !link_->waitWritten(seen_ + 1, wait); }

 private:
  std::shared_ptr<fakes::FakeConnection> link_;
  size_t seen_ = 0;
};

struct HarnessOptions {
  bool unattended = false;
  base::Duration approvalWait = std::chrono::seconds(20);
  bool withPrompter = true;  // false: no native prompt, the panel alone answers
  // The fake desktop; without it an admitted viewer gets no frame stream
  // (and one monitor), so only what the test sends comes back.
  bool withScreen = false;
  platform::Prompter* prompter = nullptr;  // another prompter than the fake one
};

// The viewer's state of one handshake.
struct Viewer {
  std::string sid;
  std::string agentY;
  std::optional<secure::Party> party;
  std::optional<secure::Keys> keys;
  std::optional<secure::Channel> channel;  // after a good "pake_ok"
};

// An agent with the fake transport, input and prompter (and the screen
// when asked for), registered at a scripted relay link.
class ViewerHarness : public TestAgent {
 public:
  explicit ViewerHarness(HarnessOptions o = {})
      : TestAgent(config(o), timings(o), handed(o), o.withPrompter ? o.prompter : nullptr),
        link(transport.expectConnection()),
        frames_(link) {
    EXPECT_TRUE(agent->start("ws://127.0.0.1:8080", "chave").ok());
    EXPECT_TRUE(frames_.next().has_value());  // "register"
    link->pushText(R"({"type":"registered"})");
    EXPECT_TRUE(waitState(agent::State::kReady));
    EXPECT_TRUE(link->waitDrained(kLimit));
  }
  ~ViewerHarness() { finish(); }

  // --- The record -------------------------------------------------------
  agent::State state() {
    return locked([](agent::Agent& a) { return a.state; });
  }
  bool waitState(agent::State want) {
    return testsupport::eventually([&] { return state() == want; });
  }

  // --- The relay link ---------------------------------------------------

  // Pushes a relay message and waits until the reader has handled it.
  void relay(const std::string& json) {
    link->pushText(json);
    EXPECT_TRUE(link->waitDrained(kLimit));
  }
  // The next frame the agent wrote, in order; nullopt when none came.
  std::optional<platform::Connection::Frame> next(base::Duration limit = kLimit) { return frames_.next(limit); }
  // The next frame as a relay message; a "missing" type when there was
  // none or it was not a JSON text frame.
  wire::Message nextText(base::Duration limit = kLimit) {
    std::optional<platform::Connection::Frame> f = next(limit);
    wire::Message m;
    m.Type = "missing";
    if (!f || f->kind != platform::Connection::Kind::kText) return m;
    Result<wire::Message> r = wire::fromJson(f->data);
    return r.ok() ? *r : m;
  }
  // True when the agent writes nothing more within `wait`.
  bool quiet(base::Duration wait = std::chrono::milliseconds(150)) { return frames_.quiet(wait); }

  // --- The viewer -------------------------------------------------------

  // "viewer_joined"; the agent's first answer (a "pake" or a "denied").
  wire::Message join(Viewer& v, bool trusted = false) {
    relay(trusted ? R"({"type":"viewer_joined","trusted":true})" : R"({"type":"viewer_joined"})");
    wire::Message m = nextText();
    if (m.Type == "pake") {
      v.sid = base::base64Decode(m.Sid).value();
      v.agentY = base::base64Decode(m.Pub).value();
    }
    return m;
  }
  // The viewer's "pake" answer to the challenge in `v`, made with `code`.
  static std::string answer(Viewer& v, std::string_view code) {
    v.party.emplace(secure::NewParty(kMachineId, code, v.sid));
    Result<secure::Keys> keys = v.party->Finish(v.agentY, v.agentY, v.party->Y());
    EXPECT_TRUE(keys.ok());
    wire::Message m;
    m.Type = "pake";
    m.Pub = base::base64Encode(v.party->Y());
    m.Confirm = base::base64Encode(keys->ConfirmViewer());
    v.keys.emplace(std::move(keys).value());
    return wire::toJson(m);
  }
  // A viewer that proved the code and checked the agent's tag: its request
  // now waits for approval.
  Viewer verified(bool trusted = false) {
    Viewer v;
    EXPECT_EQ(join(v, trusted).Type, "pake");
    relay(answer(v, kAccessCode));
    EXPECT_EQ(nextText().Type, "auth_ok");
    wire::Message ok = nextText();
    EXPECT_EQ(ok.Type, "pake_ok");
    Result<std::string> tag = base::base64Decode(ok.Confirm);
    EXPECT_TRUE(tag.ok() && v.keys->CheckAgent(*tag));
    v.channel.emplace(v.keys->ViewerChannel());
    return v;
  }
  // A viewer that the local user let in from the panel.
  Viewer admitted() {
    Viewer v = verified();
    EXPECT_TRUE(testsupport::eventually([&] { return agent->answerApproval(agent::Answer::kAllow).ok(); }));
    EXPECT_TRUE(waitState(agent::State::kInSession));
    return v;
  }

  // Seals a frame as the viewer, pushes it and waits until it is handled.
  void sealed(Viewer& v, uint8_t kind, std::string_view payload) { raw(v.channel->Seal(kind, payload)); }
  void control(Viewer& v, const wire::Message& m) { sealed(v, 1, wire::toJson(m)); }
  void raw(std::string frame) {
    link->pushBinary(std::move(frame));
    EXPECT_TRUE(link->waitDrained(kLimit));
  }
  // The agent's next sealed control message of `type` (frames of other
  // kinds and types before it are skipped); nullopt when none came.
  std::optional<wire::Message> nextControl(Viewer& v, std::string_view type) {
    for (int i = 0; i < 64; ++i) {
      std::optional<Sealed> s = nextSealed(v);
      if (!s) return std::nullopt;
      if (s->kind == 1 && s->message.Type == type) return s->message;
    }
    return std::nullopt;
  }
  // The agent's next sealed frame, opened by the viewer.
  std::optional<Sealed> nextSealed(Viewer& v) { return frames_.nextSealed(*v.channel); }

  std::shared_ptr<fakes::FakeConnection> link;

 private:
  static agent::AgentConfig config(const HarnessOptions& o) {
    agent::AgentConfig cfg = testConfig();
    cfg.unattended = o.unattended;
    return cfg;
  }
  static agent::Timings timings(const HarnessOptions& o) {
    agent::Timings t;
    t.approvalWait = o.approvalWait;
    t.clipboardTick = std::chrono::milliseconds(20);
    t.backoffInitial = std::chrono::milliseconds(20);
    return t;
  }
  static std::vector<fakes::Facility> handed(const HarnessOptions& o) {
    std::vector<fakes::Facility> h = {fakes::Facility::kTransport, fakes::Facility::kInput};
    if (o.withScreen) h.push_back(fakes::Facility::kScreen);
    if (o.withPrompter && !o.prompter) h.push_back(fakes::Facility::kPrompter);
    return h;
  }

  WrittenFrames frames_;
};

// An agent with an admitted viewer, for the tests of the sealed features:
// the agent writes to an in-memory relay link, and the test opens what it
// wrote with the viewer's half of the channel.
class ViewerLink {
 public:
  // Installs the link and the channel in `a` and marks the viewer admitted.
  explicit ViewerLink(agent::Agent& a)
      : link_(transport_.expectConnection()), frames_(link_), viewer_(newViewerChannel()) {
    auto c = transport_.dial("ws://127.0.0.1:1/agent", platform::DialOptions{}, nullptr);
    std::lock_guard lock(a.mu);
    a.conn = std::shared_ptr<platform::Connection>(std::move(c.value()));
    a.peer.link = a.conn;
    a.peer.channel = std::make_shared<secure::Channel>(agentChannel());
    a.viewer = true;
    a.state = agent::State::kInSession;
  }

  // The next frame the agent sent, opened; nullopt when none came in time.
  std::optional<Sealed> next(base::Duration limit = kLimit) { return frames_.nextSealed(viewer_, limit); }

  // True when the agent sends nothing more within `wait`.
  bool quiet(base::Duration wait = std::chrono::milliseconds(100)) { return frames_.quiet(wait); }

  fakes::FakeConnection& link() { return *link_; }

 private:
  static constexpr std::array<uint8_t, 32> keyA() {
    std::array<uint8_t, 32> k{};
    for (size_t i = 0; i < k.size(); ++i) k[i] = static_cast<uint8_t>(i + 1);
    return k;
  }
  static constexpr std::array<uint8_t, 32> keyB() {
    std::array<uint8_t, 32> k{};
    for (size_t i = 0; i < k.size(); ++i) k[i] = static_cast<uint8_t>(200 - i);
    return k;
  }
  static secure::Channel agentChannel() {
    const auto out = keyA(), in = keyB();
    return secure::newChannel(out, in, secure::kAgentToViewer, secure::kViewerToAgent);
  }
  static secure::Channel newViewerChannel() {
    const auto out = keyB(), in = keyA();
    return secure::newChannel(out, in, secure::kViewerToAgent, secure::kAgentToViewer);
  }

  fakes::FakeTransport transport_;
  std::shared_ptr<fakes::FakeConnection> link_;
  WrittenFrames frames_;
  secure::Channel viewer_;
};

}  // namespace testsupport
