#pragma once

// An agent registered at a scripted relay link, and the test playing the
// relay and the viewer: the viewer's side of the key agreement and of the
// sealed channel is the real secure code, so what the agent sends is
// checked the way a viewer would check it.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "agent/agent.h"
#include "base/base64.h"
#include "fakes/fake_input.h"
#include "fakes/fake_prompt.h"
#include "fakes/fake_screen.h"
#include "fakes/fake_transport.h"
#include "secure/channel.h"
#include "secure/party.h"
#include "wire/message.h"

namespace testsupport {

inline constexpr base::Duration kLimit = std::chrono::seconds(10);  // generous bound on every wait
inline constexpr const char* kMachineId = "123456789012";
inline constexpr const char* kAccessCode = "87654321";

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

class ViewerHarness {
 public:
  explicit ViewerHarness(HarnessOptions o = {}) {
    agent::AgentConfig cfg;
    cfg.id = kMachineId;
    cfg.code = kAccessCode;
    cfg.ownerToken = "0123456789abcdef0123456789abcdef";
    cfg.unattended = o.unattended;
    agent::Timings t;
    t.approvalWait = o.approvalWait;
    t.clipboardTick = std::chrono::milliseconds(20);
    t.backoffInitial = std::chrono::milliseconds(20);
    agent::Platform os;
    os.transport = &transport;
    if (o.withScreen) os.screen = &screen;
    os.input = &input;
    if (o.withPrompter) os.prompter = o.prompter ? o.prompter : &prompter;
    agent = std::make_unique<agent::Agent>(cfg, os, t);

    link = transport.expectConnection();
    EXPECT_TRUE(agent->start("ws://127.0.0.1:8080", "chave").ok());
    EXPECT_TRUE(link->waitWritten(1, kLimit));
    seen_ = 1;  // "register"
    link->pushText(R"({"type":"registered"})");
    EXPECT_TRUE(waitState(agent::State::kReady));
    EXPECT_TRUE(link->waitDrained(kLimit));
  }
  ~ViewerHarness() {
    agent->stop();
    EXPECT_TRUE(agent->waitLoopsDone(kLimit));
  }

  // --- The record -------------------------------------------------------
  template <class F>
  auto locked(F f) {
    std::lock_guard lock(agent->mu);
    return f(*agent);
  }
  agent::State state() {
    return locked([](agent::Agent& a) { return a.state; });
  }
  // Polls `pred` until it holds (bounded).
  static bool eventually(const std::function<bool()>& pred) {
    const base::TimePoint deadline = base::Clock::now() + kLimit;
    while (base::Clock::now() < deadline) {
      if (pred()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return pred();
  }
  bool waitState(agent::State want) {
    return eventually([&] { return state() == want; });
  }

  // --- The relay link ---------------------------------------------------

  // Pushes a relay message and waits until the reader has handled it.
  void relay(const std::string& json) {
    link->pushText(json);
    EXPECT_TRUE(link->waitDrained(kLimit));
  }
  // The next frame the agent wrote, in order; nullopt when none came.
  std::optional<platform::Connection::Frame> next(base::Duration limit = kLimit) {
    if (!link->waitWritten(seen_ + 1, limit)) return std::nullopt;
    return link->written()[seen_++];
  }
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
  bool quiet(base::Duration wait = std::chrono::milliseconds(150)) { return !link->waitWritten(seen_ + 1, wait); }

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
    EXPECT_TRUE(eventually([&] { return agent->answerApproval(agent::Answer::kAllow).ok(); }));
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
      std::optional<secure::Channel::Opened> o = nextSealed(v);
      if (!o) return std::nullopt;
      if (o->kind != 1) continue;
      Result<wire::Message> m = wire::fromJson(o->payload);
      if (m.ok() && m->Type == type) return *m;
    }
    return std::nullopt;
  }
  // The agent's next sealed frame, opened by the viewer.
  std::optional<secure::Channel::Opened> nextSealed(Viewer& v) {
    std::optional<platform::Connection::Frame> f = next();
    if (!f || f->kind != platform::Connection::Kind::kBinary) return std::nullopt;
    Result<secure::Channel::Opened> o = v.channel->Open(f->data);
    if (!o.ok()) return std::nullopt;
    return std::move(o).value();
  }

  fakes::FakeTransport transport;
  fakes::FakePrompter prompter;
  fakes::FakeScreen screen;
  fakes::FakeInput input;
  std::shared_ptr<fakes::FakeConnection> link;
  std::unique_ptr<agent::Agent> agent;

 private:
  size_t seen_ = 0;
};

}  // namespace testsupport
