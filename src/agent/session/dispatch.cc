// Sealed frames: opening the viewer's frames and handing them to their
// features, and sealing the agent's own in wire order.

#include "agent/session/dispatch.h"

#include <string>

#include "agent/agent.h"
#include "agent/exchange/clipboard.h"
#include "base/utf8.h"
#include "secure/channel.h"

namespace agent {
namespace {

void acknowledge(Agent& a, const SealedSession& s) {
  std::lock_guard lock(a.mu);
  // Opened just before the slot changed hands: not this session's frame.
  if (a.peer.channel != s.channel) return;
  a.peer.acks = true;
  a.peer.video.confirm(base::Clock::now());
}

// Whether the frame's session still owns the slot; asked by the injector
// under inputMu, so that input of an ended viewer cannot land after the
// release of its held keys.
bool stillCurrent(Agent& a, const SealedSession& s) {
  std::lock_guard lock(a.mu);
  return a.peer.channel == s.channel;
}

void chooseMonitor(Agent& a, int64_t index) {
  // Index 0 is always valid: the count is at least 1.
  if (index < 0 || index >= a.monitors.monitorCount()) return;
  a.monitors.selectMonitor(index);
  std::lock_guard lock(a.mu);
  a.peer.newMonitor = true;
}

void queueClipboard(Agent& a, const std::string& text) {
  std::shared_ptr<base::Queue<std::string>> in;
  {
    std::lock_guard lock(a.mu);
    in = a.peer.clipIn;
  }
  if (!in || base::countCodePoints(text) > kClipboardTextMax) return;
  (void)in->offer(text);  // full: dropped, so the reader never waits on it
}

}  // namespace

void dispatchControl(Agent& a, const SealedSession& s, const wire::Message& m) {
  const std::string& type = m.Type;
  if (type == "ack") {
    acknowledge(a, s);
  } else if (type == "chat") {
    a.chatFromTech(m);
  } else if (type == "file") {
    a.fileControl(m);
  } else if (type == "input") {
    a.injector.injectInput(m, a.monitors.activeMonitor(), s.width, s.height, [&] { return stillCurrent(a, s); });
    if (a.os.screen) a.os.screen->inputInjected();
  } else if (type == "monitor") {
    chooseMonitor(a, m.Monitor);
  } else if (type == "fs" || type == "download") {
    a.fsControl(m);
  } else if (type == "clipboard") {
    queueClipboard(a, m.Text);
  }
}

void Agent::handleSealed(const ConnectionPtr& own, std::string_view frame) {
  SealedSession s;
  bool admitted;
  {
    std::lock_guard lock(mu);
    s.channel = peer.channel;
    s.width = width;
    s.height = height;
    admitted = viewer;
  }
  // Also frames that come between the key agreement and the approval.
  if (!s.channel || !admitted) return;

  uint8_t kind = 0;
  std::string payload;
  if (!s.channel->Open(frame, kind, payload).ok()) {
    wire::Message kick;
    kick.Type = "kick";
    (void)sendJson(own, kick);
    endViewerOf(own);
    return;
  }
  if (kind == kindByte(SealedKind::kFileData)) {
    fileChunk(payload);
  } else if (kind == kindByte(SealedKind::kControl)) {
    Result<wire::Message> m = wire::fromJson(payload);
    if (m.ok()) dispatchControl(*this, s, *m);
  }
}

Status Agent::sealedWrite(const ViewerRef* v, const base::Signal* cancel, SealedKind kind, std::string_view payload) {
  std::lock_guard writeLock(writeMu);
  ConnectionPtr c;
  std::shared_ptr<secure::Channel> ch;
  {
    std::lock_guard lock(mu);
    // Checked under writeMu, right before the write: once the slot has
    // moved on (a new viewer, a cancelled download, a replaced
    // connection), only a frame already being written can still go out.
    const bool admitted = conn && peer.channel && viewer && conn == peer.link;
    const bool same = !v || (peer.gen == v->gen && peer.channel == v->channel);
    if (admitted && same && !(cancel && cancel->closed())) {
      c = conn;
      ch = peer.channel;
    }
  }
  if (!c) return Error("sem sessão");
  // Sealed under writeMu: counters reach the wire in the order they were
  // taken. The connection bounds the write by its write limit.
  std::string sealed = ch->Seal(kindByte(kind), payload);
  Status st = c->write(platform::Connection::Kind::kBinary, sealed);
  if (!st.ok()) {
    // The reader then fails on the closed link, and the session reconnects.
    c->close();
    return st;
  }
  return Status::Ok();
}

Status Agent::sendSealed(SealedKind kind, std::string_view payload) {
  return sealedWrite(nullptr, nullptr, kind, payload);
}

Status Agent::sendSealedJson(const wire::Message& m) { return sendSealed(SealedKind::kControl, wire::toJson(m)); }

Status Agent::sendSealedFor(const ViewerRef& v, SealedKind kind, std::string_view payload, const base::Signal* cancel) {
  return sealedWrite(&v, cancel, kind, payload);
}

Status Agent::sendSealedJsonFor(const ViewerRef& v, const wire::Message& m, const base::Signal* cancel) {
  return sendSealedFor(v, SealedKind::kControl, wire::toJson(m), cancel);
}

}  // namespace agent
