// Sharing: the relay connection loop, one session from dial to end, and the
// reader that hands viewer events and sealed frames on, one at a time.

#include <string>
#include <utility>

#include "agent/agent.h"
#include "agent/session/backoff.h"
#include "base/log.h"

namespace agent {
namespace {

constexpr std::string_view kServerUnavailable = "Servidor indisponível. Tentando de novo…";

}  // namespace

Result<platform::RelayAddress> checkRelayAddress(std::string_view address) {
  const Error refused("use wss:// para conexão pela internet");
  // Taken apart once, here: an address that passed a text test but not the
  // dialler's parser would be retried for ever instead of being refused.
  Result<platform::RelayAddress> parsed = platform::parseRelayAddress(address);
  if (!parsed.ok()) return refused;
  // The scheme counts as written; the parser folds its case.
  if (address.starts_with("wss://")) return parsed;
  const bool loopback = parsed->host == "127.0.0.1" || parsed->host == "localhost";
  if (address.starts_with("ws://") && loopback && parsed->portGiven) return parsed;
  return refused;
}

platform::RelayAddress dialAddress(const platform::RelayAddress& relayAddress) {
  platform::RelayAddress dial = relayAddress;
  while (!dial.path.empty() && dial.path.back() == '/') dial.path.pop_back();
  dial.path += "/agent";
  return dial;
}

Status Agent::start(const std::string& relayAddress, const std::string& key) {
  const std::string address = relayAddress.empty() ? config.defaultRelay : relayAddress;
  const std::string useKey = key.empty() ? config.defaultAccessKey : key;
  Result<platform::RelayAddress> target = checkRelayAddress(address);
  if (!target.ok()) return target.error();

  std::lock_guard startLock(startMu_);
  stop();
  base::SignalPtr ctx = base::makeSignal();
  {
    std::lock_guard lock(mu);
    cancel = ctx;
    relay = address;
    accessKey = useKey;
    failure.clear();
    state = State::kConnecting;
  }
  reapLoops(/*all=*/false);
  base::SignalPtr done = base::makeSignal();
  std::thread loop([this, ctx, target = std::move(target.value()), done] {
    connect(ctx, target);
    done->close();
  });
  std::lock_guard loopsLock(loopsMu_);
  loops_.push_back(Loop{std::move(loop), done});
  return Status::Ok();
}

void Agent::connect(base::SignalPtr ctx, platform::RelayAddress relayAddress) {
  Backoff backoff(timings.backoffInitial, timings.backoffCap, timings.backoffReset);
  while (!ctx->closed()) {
    const base::TimePoint attemptStart = base::Clock::now();
    if (session(ctx, relayAddress) == SessionEnd::kRefusedForGood) {
      // Final refusal: address, key and cancel stay, so sharing still counts
      // as on; only a new start or stop moves the agent on.
      std::lock_guard lock(mu);
      if (sharingOnLocked(ctx)) state = State::kDisconnected;
      return;
    }
    if (ctx->closed()) return;
    if (!base::sleepFor(backoff.next(attemptStart, base::Clock::now()), ctx)) return;
  }
}

SessionEnd Agent::session(const base::SignalPtr& ctx, const platform::RelayAddress& relayAddress) {
  platform::DialOptions options;
  options.handshakeLimit = timings.dialHandshake;
  options.writeLimit = timings.writeLimit;
  Result<std::unique_ptr<platform::Connection>> dialed =
      os.transport ? os.transport->dial(dialAddress(relayAddress), options, ctx.get())
                   : Result<std::unique_ptr<platform::Connection>>(Error("não disponível nesta plataforma"));
  if (!dialed.ok()) {
    base::logf("relay: %s", dialed.error().message().c_str());
    std::lock_guard lock(mu);
    if (sharingOnLocked(ctx)) {
      state = State::kConnecting;
      failure = kServerUnavailable;
    }
    return SessionEnd::kRetry;
  }
  ConnectionPtr c = std::move(dialed).value();

  wire::Message reg;
  {
    std::lock_guard lock(mu);
    // Checked together with storing the connection: a stop that ran while
    // dialling must not find the agent holding a connection afterwards.
    if (!sharingOnLocked(ctx)) {
      c->close();
      return SessionEnd::kRetry;
    }
    conn = c;
    reg.Id = id;
    reg.Code = owner;  // the owner token, never the access code
    reg.AccessKey = accessKey;
  }
  reg.Type = "register";
  reg.Platform = "windows";
  reg.Name = config.hostName ? config.hostName() : std::string();
  reg.Installed = config.runningInstalled ? config.runningInstalled() : false;
  if (config.fingerprint) reg.Fp = config.fingerprint();
  reg.Version = config.version;

  SessionEnd end = SessionEnd::kRetry;
  // On this session's own connection: when sharing restarted meanwhile,
  // the newer session registers alone.
  if (sendJson(c, reg).ok()) {
    Result<platform::Connection::Frame> answer = c->read(base::Clock::now() + timings.registerWait);
    Result<wire::Message> m = Error("resposta inválida");
    if (answer.ok() && answer->kind == platform::Connection::Kind::kText) m = wire::fromJson(answer->data);
    if (m.ok() && m->Type == "registered") {
      {
        std::lock_guard lock(mu);
        if (sharingOnLocked(ctx)) {
          state = State::kReady;
          failure.clear();
        }
      }
      readLoop(ctx, c);
    } else if (m.ok() && !m->Error.empty()) {
      std::lock_guard lock(mu);
      if (sharingOnLocked(ctx)) failure = m->Error;
      if (m->Error == kRelayAccessDenied || m->Error == kRelayBadIdentity) end = SessionEnd::kRefusedForGood;
    }
  }

  // Clean-up: only a session that still owns the agent's connection may
  // touch the agent; a newer session's connection is left alone.
  bool mine = false;
  {
    std::lock_guard lock(mu);
    if (conn == c) {
      mine = true;
      conn = nullptr;
      viewer = false;
      if (sharingOnLocked(ctx)) state = State::kConnecting;
    }
  }
  if (mine) releaseAllInput();
  c->close();
  return end;
}

void Agent::readLoop(const base::SignalPtr& ctx, const ConnectionPtr& c) {
  for (;;) {
    Result<platform::Connection::Frame> frame = c->read(base::kForever);
    if (!frame.ok()) break;
    {
      std::lock_guard lock(mu);
      if (!sharingOnLocked(ctx)) break;
    }
    if (frame->kind == platform::Connection::Kind::kBinary) {
      handleSealed(c, frame->data);
      continue;
    }
    Result<wire::Message> m = wire::fromJson(frame->data);
    if (!m.ok()) continue;  // not a JSON object of the record: dropped, no answer
    if (m->Type == "viewer_left") {
      endViewerOf(c);
    } else if (m->Type == "viewer_joined") {
      beginHandshake(c);
      std::lock_guard lock(mu);
      peer.trusted = m->Trusted;
    } else if (m->Type == "pake") {
      finishHandshake(ctx, c, *m);
    }
  }
  endViewerOf(c);
}

bool Agent::waitLoopsDone(base::Duration limit) {
  const base::TimePoint deadline = base::Clock::now() + limit;
  std::vector<base::SignalPtr> pending;
  {
    std::lock_guard lock(loopsMu_);
    for (const Loop& l : loops_) pending.push_back(l.done);
  }
  bool all = true;
  for (const base::SignalPtr& d : pending) all = d->waitUntil(deadline) && all;
  reapLoops(/*all=*/false);
  return all;
}

void Agent::reapLoops(bool all) {
  std::vector<Loop> finished;
  {
    std::lock_guard lock(loopsMu_);
    for (auto it = loops_.begin(); it != loops_.end();) {
      if (all || it->done->closed()) {
        finished.push_back(std::move(*it));
        it = loops_.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (Loop& l : finished) {
    if (l.thread.joinable()) l.thread.join();
  }
}

}  // namespace agent
