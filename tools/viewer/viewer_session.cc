/*
 * Runs the viewer's end of a relayed session: open() dials, agrees keys with the agent over plain
 * text messages, then builds the sealed channel and starts a reader thread. That thread turns
 * incoming frames into events on a queue, which next() drains. Senders on other threads share one
 * write mutex with the acknowledgements the reader sends itself. close() ends the connection and
 * waits for the reader, and the destructor calls it.
 */
#include "viewer_session.h"

#include "base/base64.h"
#include "secure/party.h"

namespace viewer {

using platform::Connection;

Session::~Session() { close(); }

void Session::close() {
  // Closing comes before the join because the reader waits in a read without a deadline and leaves
  // its loop only on a failure.
  if (conn_) conn_->close();
  if (reader_.joinable()) reader_.join();
}

Status Session::open(const Options& options) {
  options_ = options;
  std::string url = options.relay;
  while (!url.empty() && url.back() == '/') url.pop_back();
  url += "/viewer?id=" + options.id;
  platform::DialOptions dial;
  auto c = transport_.dial(url, dial, nullptr);
  if (!c.ok()) return Error("conectar ao servidor", c.error());
  conn_ = std::move(c.value());

  // One deadline spans both handshake loops, but not the dial: with a 20 s limit, a hello that
  // takes 15 s leaves 5 s for the proof.
  auto deadline = base::Clock::now() + options.limit;
  // The agent opens with "pake" carrying sid and its public value.
  wire::Message hello;
  for (;;) {
    auto f = conn_->read(deadline);
    if (!f.ok()) return Error("aguardar o agente", f.error());
    if (f->kind != Connection::Kind::kText) continue;
    auto m = wire::fromJson(f->data);
    if (!m.ok()) continue;
    if (m->Type == "pake") {
      hello = *m;
      break;
    }
    if (m->Type == "denied") return Error("acesso negado: " + m->Error);
    if (!m->Error.empty()) return Error(m->Error);
  }
  auto sid = base::base64Decode(hello.Sid);
  auto agentY = base::base64Decode(hello.Pub);
  if (!sid.ok() || !agentY.ok()) return Error("pake inválido do agente");
  secure::Party party = secure::NewParty(options.id, options.code, *sid);
  auto keys = party.Finish(*agentY, *agentY, party.Y());
  if (!keys.ok()) return keys.error();

  wire::Message answer;
  answer.Type = "pake";
  answer.Pub = base::base64Encode(party.Y());
  answer.Confirm = base::base64Encode(keys->ConfirmViewer());
  if (auto s = conn_->write(Connection::Kind::kText, wire::toJson(answer)); !s.ok()) return s.error();

  bool authOK = false;
  for (;;) {
    auto f = conn_->read(deadline);
    if (!f.ok()) return Error("aguardar o agente", f.error());
    if (f->kind != Connection::Kind::kText) continue;
    auto m = wire::fromJson(f->data);
    if (!m.ok()) continue;
    if (m->Type == "auth_failed") return secure::ErrAuth();
    if (m->Type == "denied") return Error("acesso negado: " + m->Error);
    if (m->Type == "auth_ok") authOK = true;
    if (m->Type == "pake_ok") {
      auto tag = base::base64Decode(m->Confirm);
      // Order matters: "auth_ok" must precede "pake_ok", so even a correct tag fails if it arrives
      // first.
      if (!authOK || !tag.ok() || !keys->CheckAgent(*tag)) return Error("o agente não provou a senha");
      break;
    }
  }
  // The channel must exist before the thread starts, since readLoop() uses it without a null
  // check.
  channel_ = std::make_unique<secure::Channel>(keys->ViewerChannel());
  reader_ = std::thread([this] { readLoop(); });
  return {};
}

void Session::readLoop() {
  std::string payload;
  for (;;) {
    auto f = conn_->read();
    if (!f.ok()) {
      Event e;
      e.kind = Event::Kind::kClosed;
      e.error = f.error().message();
      events_.offer(std::move(e));
      return;
    }
    Event e;
    // Text frames bypass the sealed channel even after the handshake, so kRelay events carry
    // unsealed content.
    if (f->kind == Connection::Kind::kText) {
      auto m = wire::fromJson(f->data);
      if (!m.ok()) continue;
      e.kind = Event::Kind::kRelay;
      e.message = *m;
      e.bytes = f->data;
      events_.offer(std::move(e));
      continue;
    }
    uint8_t kind = 0;
    if (auto s = channel_->Open(f->data, kind, payload); !s.ok()) {
      Event c;
      c.kind = Event::Kind::kClosed;
      c.error = s.error().message();
      events_.offer(std::move(c));
      conn_->close();
      return;
    }
    if (kind == 1) {
      auto m = wire::fromJson(payload);
      if (!m.ok()) continue;
      e.kind = Event::Kind::kControl;
      e.message = *m;
      e.bytes = payload;
    } else if (kind == 2) {
      e.kind = Event::Kind::kJpeg;
      e.bytes = payload;
      // Sent before the event is queued, so an ack doesn't show that the caller has taken the
      // image.
      if (options_.ack) {
        wire::Message ack;
        ack.Type = "ack";
        (void)sendControl(ack);
      }
    } else {
      // The kind number isn't kept: kinds 3 and 7 both arrive as plain kBytes.
      e.kind = Event::Kind::kBytes;
      e.bytes = payload;
    }
    events_.offer(std::move(e));
  }
}

std::optional<Event> Session::next(base::TimePoint deadline) { return events_.receive({}, deadline); }

Status Session::sendBytes(uint8_t kind, std::string_view data) {
  // Held across sealing and writing, so frames go out in the order they were sealed.
  std::lock_guard<std::mutex> lk(writeMu_);
  if (!channel_) return Error("sem canal");
  std::string frame;
  channel_->Seal(kind, data, frame);
  return conn_->write(Connection::Kind::kBinary, frame);
}

Status Session::sendControl(const wire::Message& m) { return sendBytes(1, wire::toJson(m)); }

Status Session::sendRelay(const wire::Message& m) {
  std::lock_guard<std::mutex> lk(writeMu_);
  return conn_->write(Connection::Kind::kText, wire::toJson(m));
}

}  // namespace viewer
