#pragma once

// An agent with an admitted viewer, for the tests of the sealed features:
// the agent writes to an in-memory relay link, and the test opens what it
// wrote with the viewer's half of the channel.

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "agent/agent.h"
#include "fakes/fake_transport.h"
#include "secure/channel.h"
#include "wire/message.h"

namespace testsupport {

class ViewerLink {
 public:
  // Installs the link and the channel in `a` and marks the viewer admitted.
  explicit ViewerLink(agent::Agent& a) : viewer_(newViewerChannel()) {
    link_ = transport_.expectConnection();
    auto c = transport_.dial("ws://127.0.0.1:1/agent", platform::DialOptions{}, nullptr);
    std::lock_guard lock(a.mu);
    a.conn = std::shared_ptr<platform::Connection>(std::move(c.value()));
    a.peer.link = a.conn;
    a.peer.channel = std::make_shared<secure::Channel>(agentChannel());
    a.viewer = true;
    a.state = agent::State::kInSession;
  }

  struct Sealed {
    uint8_t kind = 0;
    std::string payload;
    wire::Message message;  // kind 1 only
  };

  // The next frame the agent sent, opened; nullopt when none came in time.
  std::optional<Sealed> next(base::Duration limit = std::chrono::seconds(10)) {
    if (!link_->waitWritten(seen_ + 1, limit)) return std::nullopt;
    const auto frames = link_->written();
    auto opened = viewer_.Open(frames[seen_++].data);
    if (!opened.ok()) return std::nullopt;
    Sealed s;
    s.kind = opened->kind;
    s.payload = std::move(opened->payload);
    if (s.kind == 1) {
      auto m = wire::fromJson(s.payload);
      if (m.ok()) s.message = *m;
    }
    return s;
  }

  // True when the agent sends nothing more within `wait`.
  bool quiet(base::Duration wait = std::chrono::milliseconds(100)) {
    return !link_->waitWritten(seen_ + 1, wait);
  }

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
  secure::Channel viewer_;
  size_t seen_ = 0;
};

}  // namespace testsupport
