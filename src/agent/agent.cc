#include "agent/agent.h"

#include <utility>

namespace agent {

std::string_view stateWord(State state) {
  switch (state) {
    case State::kStopped:
      return "parado";
    case State::kConnecting:
      return "conectando";
    case State::kReady:
      return "pronto";
    case State::kAwaitingApproval:
      return "pedido";
    case State::kInSession:
      return "em sessão";
    case State::kDisconnected:
      return "desconectado";
  }
  return "parado";  // not a State: nothing is running
}

Agent::Agent(AgentConfig cfg, platform::Facilities facilities, Timings t, base::SignalPtr quitSignal)
    : id(cfg.id),
      code(cfg.code),
      owner(cfg.ownerToken),
      relay(cfg.defaultRelay),
      csrf(cfg.csrf),
      embedded(cfg.embedded),
      quit(std::move(quitSignal)),
      unattended(cfg.unattended),
      panelUrl(cfg.panelUrl),
      config(std::move(cfg)),
      os(std::move(facilities)),
      timings(t) {}

Agent::~Agent() {
  stop();
  reapLoops(/*all=*/true);
}

wire::Message Agent::status() {
  std::lock_guard lock(mu);
  wire::Message m;
  m.Type = "status";
  m.Id = id;
  m.Code = code;
  m.Action = std::string(stateWord(state));
  m.Relay = relay;
  m.Error = failure;
  m.Connected = viewer;
  m.Width = width;
  m.Height = height;
  m.Configured = !config.defaultRelay.empty() && !config.defaultAccessKey.empty();
  m.Text = received;
  // A path comparison: the one outside call allowed under mu.
  m.Installed = config.runningInstalled ? config.runningInstalled() : false;
  m.CanInstall = config.installSupported && !m.Installed;
  m.Unattended = unattended;
  m.Size = static_cast<int64_t>(chat.size());
  return m;
}

Status Agent::writeOn(const ConnectionPtr* own, platform::Connection::Kind kind, std::string_view data) {
  std::lock_guard writeLock(writeMu);
  ConnectionPtr c;
  {
    std::lock_guard lock(mu);
    // Checked under writeMu: once a session's connection is replaced, no
    // message of that session can follow the newer session's own.
    if (!own || conn == *own) c = conn;
  }
  if (!c) return Error("desconectado");
  // The connection bounds the write by its write limit (set at dial).
  Status st = c->write(kind, data);
  if (!st.ok()) {
    // No retry and no queue: the reader fails on the closed link and the
    // session ends, which is where reconnection is handled.
    c->close();
    return st;
  }
  return Status::Ok();
}

Status Agent::send(const ConnectionPtr& own, platform::Connection::Kind kind, std::string_view data) {
  return writeOn(&own, kind, data);
}

Status Agent::sendJson(const ConnectionPtr& own, const wire::Message& m) {
  return writeOn(&own, platform::Connection::Kind::kText, wire::toJson(m));
}

Status Agent::send(platform::Connection::Kind kind, std::string_view data) { return writeOn(nullptr, kind, data); }

Status Agent::sendJson(const wire::Message& m) {
  return writeOn(nullptr, platform::Connection::Kind::kText, wire::toJson(m));
}

void Agent::stop() {
  base::SignalPtr ctx;
  ConnectionPtr c;
  {
    std::lock_guard lock(mu);
    ctx = std::exchange(cancel, nullptr);
    c = std::exchange(conn, nullptr);
    viewer = false;
    state = State::kStopped;
    accessKey.clear();
  }
  if (ctx) ctx->close();
  if (c) c->close();
  releaseAllInput();
}

void Agent::clearCaptureFailure() {
  std::lock_guard lock(mu);
  if (captureFailed && failure == captureError) failure.clear();
  captureFailed = false;
}

void Agent::raiseQuit() {
  std::call_once(quitOnce, [this] { quit->close(); });
}

}  // namespace agent
