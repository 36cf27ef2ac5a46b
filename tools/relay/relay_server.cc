#include "relay_server.h"

#include <utility>  // before Asio: Boost 1.74 misses it in awaitable.hpp

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <chrono>
#include <deque>
#include <exception>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string_view>
#include <thread>
#include <type_traits>
#include <vector>

#include "base/log.h"
#include "base/percent.h"
#include "base/sync.h"
#include "wire/message.h"

namespace relay {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using boost::system::error_code;

// A sealed file chunk from a viewer has no fixed size; the agent itself
// bounds messages at 16 MiB, so the relay never is the tighter limit.
constexpr size_t kMaxMessage = 32u << 20;
// A peer that falls this far behind is cut off rather than buffered
// without end; dropping a frame instead would break its sealed channel.
constexpr size_t kMaxQueued = 64u << 20;
constexpr auto kHandshakeLimit = std::chrono::seconds(30);
// Silence for half of this sends an empty ping (Wine drops a connection on
// a ping with payload); no answer in the other half ends the connection.
constexpr auto kIdleLimit = std::chrono::seconds(60);

// Texts peers show to their users.
constexpr char kAccessDenied[] = "Acesso ao servidor negado";
constexpr char kInvalidId[] = "Identificação inválida";
constexpr char kRegisterExpected[] = "Registro esperado";
constexpr char kUnknownComputer[] = "Computador não encontrado";
constexpr char kComputerBusy[] = "Outro técnico já está conectado a este computador";
constexpr char kAgentGone[] = "O computador remoto se desconectou";

enum class Role { kUnknown, kAgent, kViewer };
enum class Kind { kText, kBinary };
using Bytes = std::shared_ptr<const std::string>;

Bytes encode(const wire::Message& m) { return std::make_shared<const std::string>(wire::toJson(m)); }

Bytes typed(const char* type, const char* error = "") {
  wire::Message m;
  m.Type = type;
  m.Error = error;
  return encode(m);
}

// Does not stop at the first difference, so the time taken says nothing
// about how much of a secret a guess got right.
bool sameSecret(std::string_view a, std::string_view b) {
  unsigned char diff = a.size() == b.size() ? 0 : 1;
  const size_t n = std::max(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    const unsigned char x = i < a.size() ? a[i] : 0;
    const unsigned char y = i < b.size() ? b[i] : 0;
    diff |= x ^ y;
  }
  return diff == 0;
}

bool validId(std::string_view id) {
  if (id.size() != 12) return false;
  for (char c : id) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// The decoded value of `key`; "" when it is absent or badly escaped, which
// no valid ID is either.
std::string queryValue(std::string_view query, std::string_view key) {
  while (!query.empty()) {
    const size_t amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    const size_t eq = pair.find('=');
    if (base::percentDecode(pair.substr(0, eq)) == key) {
      if (eq == std::string_view::npos) return {};
      return base::percentDecode(pair.substr(eq + 1)).value_or(std::string());
    }
  }
  return {};
}

// One WebSocket connection, seen from the routing tables. Every method runs
// on the network thread.
class Link {
 public:
  virtual ~Link() = default;
  // Queues one whole message; dropped once the link is closing.
  virtual void send(Kind kind, Bytes data) = 0;
  // Sends everything queued, then the closing handshake.
  virtual void closeAfterFlush(websocket::close_code code, std::string reason) = 0;
  // Drops the network link at once.
  virtual void abort() = 0;

  Role role = Role::kUnknown;
  std::string id;  // agent: the ID it registered; viewer: the ID it asked for
  bool registered = false;
  bool muted = false;  // an agent connection the relay never answers (fault)
};
using LinkPtr = std::shared_ptr<Link>;

// The way a binary frame travels; each test fault names one.
enum Dir { kToViewer = 0, kToAgent = 1 };

// Faults asked for through the control routes and not yet spent. Each
// count applies to the next binary frames going that way, whichever pair
// of agent and viewer they belong to.
struct Faults {
  int duplicate[2] = {};
  int reorder[2] = {};
  int flip[2] = {};
  Bytes held[2];  // a frame held back by "reorder" until the next one
  std::chrono::steady_clock::time_point stallUntil[2];
  int mute = 0;
};

// Reads a decimal count or number of seconds; nullopt when it is not one.
std::optional<double> number(std::string_view text, double max) {
  if (text.empty() || text.size() > 12) return std::nullopt;
  double v = 0, scale = 0;
  for (char c : text) {
    if (c == '.' && scale == 0) {
      scale = 1;
    } else if (c >= '0' && c <= '9') {
      if (scale == 0) {
        v = v * 10 + (c - '0');
      } else {
        scale /= 10;
        v += (c - '0') * scale;
      }
    } else {
      return std::nullopt;
    }
  }
  if (v > max) return std::nullopt;
  return v;
}

// Who is connected to whom. Owned by the network thread: no lock.
class Hub {
 public:
  Hub(const Options& options, asio::any_io_executor ex)
      : accessKey_(options.accessKey),
        trusted_(options.trusted),
        faultsOn_(options.faults),
        dropMinMs_(options.dropMinMs),
        dropMaxMs_(std::max(options.dropMinMs, options.dropMaxMs)),
        ex_(std::move(ex)),
        rng_(std::random_device{}()) {}

  bool faultsOn() const { return faultsOn_; }

  // Until when reads from this link wait ("stall" of the way its frames go).
  std::chrono::steady_clock::time_point stalledUntil(const Link& link) const {
    if (link.role == Role::kAgent) return faults_.stallUntil[kToViewer];
    if (link.role == Role::kViewer) return faults_.stallUntil[kToAgent];
    return {};
  }

  // One control request: the reply text, or nullopt for a bad request.
  std::optional<std::string> fault(std::string_view name, std::string_view query) {
    const std::string dirText = queryValue(query, "dir");
    const std::string countText = queryValue(query, "count");
    std::optional<double> count = countText.empty() ? 1.0 : number(countText, 1e6);
    if (!count) return std::nullopt;
    const int n = static_cast<int>(*count);
    std::optional<Dir> dir;
    if (dirText == "to-viewer") dir = kToViewer;
    if (dirText == "to-agent") dir = kToAgent;
    if (name == "drop") {
      const std::string only = queryValue(query, "id");
      int dropped = 0;
      for (auto& [agentId, a] : agents_) {
        if (!only.empty() && agentId != only) continue;
        base::logf("falha injetada: conexão do agente %s derrubada", agentId.c_str());
        a.link->abort();
        ++dropped;
      }
      return "ok " + std::to_string(dropped) + "\n";
    }
    if (name == "mute") {
      faults_.mute += n;
      return std::string("ok\n");
    }
    if (name == "clear") {
      faults_ = Faults{};
      return std::string("ok\n");
    }
    if (!dir) return std::nullopt;
    if (name == "stall") {
      std::optional<double> secs = number(queryValue(query, "seconds"), 3600);
      if (!secs) return std::nullopt;
      faults_.stallUntil[*dir] = std::chrono::steady_clock::now() +
                                 std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                     std::chrono::duration<double>(*secs));
      base::logf("falha injetada: %s parado por %.3f s", dirText.c_str(), *secs);
      return std::string("ok\n");
    }
    int* slot = name == "duplicate" ? faults_.duplicate : name == "reorder" ? faults_.reorder
                : name == "flip"    ? faults_.flip
                                    : nullptr;
    if (slot == nullptr) return std::nullopt;
    slot[*dir] += n;
    return std::string("ok\n");
  }

  void track(const LinkPtr& link) { live_.insert(link); }

  void opened(const LinkPtr& link) {
    if (link->role == Role::kViewer) viewerOpened(link);
  }

  void message(const LinkPtr& link, Kind kind, std::string data) {
    if (down_) return;
    if (link->role == Role::kAgent) agentMessage(link, kind, std::move(data));
    if (link->role == Role::kViewer) viewerMessage(link, kind, std::move(data));
  }

  void closed(const LinkPtr& link) {
    live_.erase(link);
    if (down_) return;
    if (link->role == Role::kAgent && link->registered) {
      auto it = agents_.find(link->id);
      if (it == agents_.end() || it->second.link != link) return;  // replaced
      if (it->second.viewer) dropViewer(it->second, kAgentGone);
      agents_.erase(it);
      base::logf("agente saiu: %s", link->id.c_str());
    }
    if (link->role == Role::kViewer) {
      if (Agent* a = agentOf(link)) viewerGone(*a);
    }
  }

  void shutdown() {
    down_ = true;
    agents_.clear();
    const std::vector<LinkPtr> all(live_.begin(), live_.end());
    for (const LinkPtr& l : all) l->abort();
  }

 private:
  struct Agent {
    LinkPtr link;
    LinkPtr viewer;  // at most one at a time
  };

  void refuseAgent(const LinkPtr& link, const char* text) {
    base::logf("registro recusado: %s", text);
    link->role = Role::kUnknown;  // what it sends while closing is not read
    link->send(Kind::kText, typed("error", text));
    link->closeAfterFlush(websocket::close_code::policy_error, "");
  }

  void registerAgent(const LinkPtr& link, Kind kind, const std::string& data) {
    if (faults_.mute > 0) {
      --faults_.mute;
      link->muted = true;
      base::logf("falha injetada: registro aceito e nunca respondido");
      return;
    }
    if (kind != Kind::kText) return refuseAgent(link, kRegisterExpected);
    Result<wire::Message> m = wire::fromJson(data);
    if (!m.ok() || m->Type != "register") return refuseAgent(link, kRegisterExpected);
    if (!sameSecret(m->AccessKey, accessKey_)) return refuseAgent(link, kAccessDenied);
    // The first owner token seen with an ID claims it for the life of the
    // relay, so nobody else can register under a machine's ID.
    if (!validId(m->Id) || m->Code.empty()) return refuseAgent(link, kInvalidId);
    auto [owner, fresh] = owners_.try_emplace(m->Id, m->Code);
    if (!fresh && !sameSecret(owner->second, m->Code)) return refuseAgent(link, kInvalidId);

    // A reconnecting agent may come back before its old connection has
    // timed out; the newer connection wins.
    if (auto old = agents_.find(m->Id); old != agents_.end()) {
      Agent prev = std::move(old->second);
      agents_.erase(old);
      if (prev.viewer) dropViewer(prev, kAgentGone);
      prev.link->closeAfterFlush(websocket::close_code::going_away, "");
      base::logf("agente substituído: %s", m->Id.c_str());
    }
    link->id = m->Id;
    link->registered = true;
    agents_[link->id] = Agent{link, nullptr};
    link->send(Kind::kText, typed("registered"));
    base::logf("agente registrado: %s", link->id.c_str());
    if (dropMaxMs_ > 0) dropLater(link);
  }

  // Cuts the connection at a random moment, unless it ends first.
  void dropLater(const LinkPtr& link) {
    std::uniform_int_distribution<int> pick(dropMinMs_, dropMaxMs_);
    auto timer = std::make_shared<asio::steady_timer>(ex_, std::chrono::milliseconds(pick(rng_)));
    std::weak_ptr<Link> weak = link;
    timer->async_wait([this, timer, weak](error_code ec) {
      LinkPtr l = weak.lock();
      if (ec || !l || down_ || !live_.count(l)) return;
      base::logf("falha injetada: conexão do agente %s derrubada", l->id.c_str());
      l->abort();
    });
  }

  // Passes one binary frame on, spending the faults asked for its way.
  void forward(Dir dir, const LinkPtr& to, std::string data) {
    Bytes frame = std::make_shared<const std::string>(std::move(data));
    if (faults_.flip[dir] > 0 && !frame->empty()) {
      --faults_.flip[dir];
      std::string bent = *frame;
      const size_t bit = std::uniform_int_distribution<size_t>(0, bent.size() * 8 - 1)(rng_);
      bent[bit / 8] = static_cast<char>(bent[bit / 8] ^ (1 << (bit % 8)));
      frame = std::make_shared<const std::string>(std::move(bent));
      base::logf("falha injetada: bit %zu invertido", bit);
    }
    if (faults_.reorder[dir] > 0 && !faults_.held[dir]) {
      --faults_.reorder[dir];
      faults_.held[dir] = frame;
      base::logf("falha injetada: quadro retido para trocar de ordem");
      return;
    }
    to->send(Kind::kBinary, frame);
    if (faults_.held[dir]) to->send(Kind::kBinary, std::exchange(faults_.held[dir], nullptr));
    if (faults_.duplicate[dir] > 0) {
      --faults_.duplicate[dir];
      to->send(Kind::kBinary, frame);
      base::logf("falha injetada: quadro duplicado");
    }
  }

  void agentMessage(const LinkPtr& link, Kind kind, std::string data) {
    if (link->muted) return;
    if (!link->registered) return registerAgent(link, kind, data);
    auto it = agents_.find(link->id);
    if (it == agents_.end() || it->second.link != link) return;  // replaced, closing
    Agent& a = it->second;
    if (kind == Kind::kBinary) {
      if (a.viewer) forward(kToViewer, a.viewer, std::move(data));
      return;
    }
    Result<wire::Message> m = wire::fromJson(data);
    if (!m.ok()) return;
    const std::string& type = m->Type;
    if (type == "kick") {
      if (!a.viewer) return;
      base::logf("kick: técnico desconectado de %s", link->id.c_str());
      a.viewer->closeAfterFlush(websocket::close_code::normal, "");
      viewerGone(a);
      return;
    }
    if (type == "pake" || type == "auth_failed" || type == "auth_ok" || type == "pake_ok" || type == "denied") {
      if (a.viewer) a.viewer->send(Kind::kText, std::make_shared<const std::string>(std::move(data)));
    }
  }

  void viewerOpened(const LinkPtr& link) {
    auto it = validId(link->id) ? agents_.find(link->id) : agents_.end();
    const char* refusal = nullptr;
    if (it == agents_.end()) {
      refusal = kUnknownComputer;
    } else if (it->second.viewer) {
      refusal = kComputerBusy;
    }
    if (refusal != nullptr) {
      base::logf("técnico recusado: %s", refusal);
      link->send(Kind::kText, typed("error", refusal));
      link->closeAfterFlush(websocket::close_code::normal, "");
      link->role = Role::kUnknown;  // never attached: its end concerns nobody
      return;
    }
    it->second.viewer = link;
    wire::Message joined;
    joined.Type = "viewer_joined";
    joined.Trusted = trusted_;
    it->second.link->send(Kind::kText, encode(joined));
    base::logf("técnico entrou: %s", link->id.c_str());
  }

  void viewerMessage(const LinkPtr& link, Kind kind, std::string data) {
    Agent* a = agentOf(link);
    if (a == nullptr) return;  // kicked or refused
    if (kind == Kind::kBinary) {
      forward(kToAgent, a->link, std::move(data));
      return;
    }
    // Only the handshake answer goes on, rebuilt from its own fields: a
    // viewer must not be able to speak for the relay ("viewer_joined" with
    // "trusted", "viewer_left") or slip extra keys to the agent.
    Result<wire::Message> m = wire::fromJson(data);
    if (!m.ok() || m->Type != "pake") return;
    wire::Message answer;
    answer.Type = "pake";
    answer.Pub = m->Pub;
    answer.Confirm = m->Confirm;
    a->link->send(Kind::kText, encode(answer));
  }

  Agent* agentOf(const LinkPtr& viewer) {
    auto it = agents_.find(viewer->id);
    if (it == agents_.end() || it->second.viewer != viewer) return nullptr;
    return &it->second;
  }

  // The viewer is detached already or about to be closed by the caller.
  void viewerGone(Agent& a) {
    a.viewer.reset();
    for (Bytes& b : faults_.held) b.reset();
    a.link->send(Kind::kText, typed("viewer_left"));
    base::logf("técnico saiu: %s", a.link->id.c_str());
  }

  // The agent side is going away: tell the viewer why, then end it.
  void dropViewer(Agent& a, const char* why) {
    LinkPtr v = std::move(a.viewer);
    a.viewer.reset();
    for (Bytes& b : faults_.held) b.reset();
    v->send(Kind::kText, typed("error", why));
    v->closeAfterFlush(websocket::close_code::going_away, "");
    base::logf("técnico saiu: %s", a.link->id.c_str());
  }

  const std::string accessKey_;
  const bool trusted_;
  const bool faultsOn_;
  const int dropMinMs_;
  const int dropMaxMs_;
  asio::any_io_executor ex_;
  std::mt19937_64 rng_;
  Faults faults_;
  bool down_ = false;
  std::set<LinkPtr> live_;
  std::map<std::string, std::string> owners_;  // ID -> owner token
  std::map<std::string, Agent> agents_;        // registered, by ID
};

template <bool kTls>
class WsLink final : public Link, public std::enable_shared_from_this<WsLink<kTls>> {
  using Inner = std::conditional_t<kTls, beast::ssl_stream<beast::tcp_stream>, beast::tcp_stream>;

 public:
  WsLink(tcp::socket socket, Hub& hub)
    requires(!kTls)
      : ws_(std::move(socket)), hub_(hub) {}
  WsLink(tcp::socket socket, ssl::context& tls, Hub& hub)
    requires(kTls)
      : ws_(std::move(socket), tls), hub_(hub) {}

  void run() {
    beast::get_lowest_layer(ws_).expires_after(kHandshakeLimit);
    if constexpr (kTls) {
      ws_.next_layer().async_handshake(ssl::stream_base::server, [self = this->shared_from_this()](error_code ec) {
        if (ec) return self->end();
        self->readRequest();
      });
    } else {
      readRequest();
    }
  }

  void send(Kind kind, Bytes data) override {
    if (closing_ || ended_) return;
    queued_ += data->size();
    if (queued_ > kMaxQueued) {
      base::logf("conexão lenta demais, encerrada (%zu bytes na fila)", queued_);
      abort();
      return;
    }
    out_.push_back(Out{kind, std::move(data), false, {}});
    if (!writing_) writeNext();
  }

  void closeAfterFlush(websocket::close_code code, std::string reason) override {
    if (closing_ || ended_) return;
    closing_ = true;
    out_.push_back(Out{Kind::kText, nullptr, true, websocket::close_reason(code, reason)});
    if (!writing_) writeNext();
  }

  void abort() override {
    error_code ec;
    beast::get_lowest_layer(ws_).socket().shutdown(tcp::socket::shutdown_both, ec);
    beast::get_lowest_layer(ws_).close();
  }

 private:
  struct Out {
    Kind kind;
    Bytes data;
    bool close;
    websocket::close_reason reason;
  };

  void readRequest() {
    http::async_read(ws_.next_layer(), buf_, req_, [self = this->shared_from_this()](error_code ec, size_t) {
      if (ec) return self->end();
      self->route();
    });
  }

  void route() {
    const std::string_view target(req_.target().data(), req_.target().size());
    const size_t q = target.find('?');
    std::string_view path = target.substr(0, q);
    const std::string_view query = q == std::string_view::npos ? std::string_view() : target.substr(q + 1);
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    if (const size_t f = path.rfind("/fault/"); hub_.faultsOn() && f != std::string_view::npos &&
                                                 !websocket::is_upgrade(req_)) {
      std::optional<std::string> reply = hub_.fault(path.substr(f + 7), query);
      if (!reply) return respond(http::status::bad_request, "tellvane-relay: falha ou parâmetro inválido\n");
      return respond(http::status::ok, reply->c_str());
    }
    if (!websocket::is_upgrade(req_)) return respond(http::status::bad_request, "tellvane-relay: só WebSocket\n");
    if (path.ends_with("/agent")) {
      role = Role::kAgent;
    } else if (path.ends_with("/viewer")) {
      role = Role::kViewer;
      id = queryValue(query, "id");
    } else {
      return respond(http::status::not_found, "tellvane-relay: use <base>/agent ou <base>/viewer?id=<ID>\n");
    }

    beast::get_lowest_layer(ws_).expires_never();  // the WebSocket keeps its own times from here
    websocket::stream_base::timeout limits{};
    limits.handshake_timeout = kHandshakeLimit;
    limits.idle_timeout = kIdleLimit;
    limits.keep_alive_pings = true;
    ws_.set_option(limits);
    ws_.set_option(websocket::stream_base::decorator(
        [](websocket::response_type& res) { res.set(http::field::server, "tellvane-relay"); }));
    ws_.read_message_max(kMaxMessage);
    ws_.auto_fragment(false);
    buf_.consume(buf_.size());
    ws_.async_accept(req_, [self = this->shared_from_this()](error_code ec) {
      if (ec) return self->end();
      self->hub_.opened(self);
      self->readNext();
    });
  }

  void respond(http::status status, const char* text) {
    auto res = std::make_shared<http::response<http::string_body>>(status, req_.version());
    res->set(http::field::server, "tellvane-relay");
    res->set(http::field::content_type, "text/plain; charset=utf-8");
    res->keep_alive(false);
    res->body() = text;
    res->prepare_payload();
    http::async_write(ws_.next_layer(), *res, [self = this->shared_from_this(), res](error_code, size_t) {
      self->abort();
      self->end();
    });
  }

  void readNext() {
    // A stalled way: nothing is read, so the sender's TCP window fills up
    // as it would behind a congested path.
    if (const auto until = hub_.stalledUntil(*this); until > std::chrono::steady_clock::now()) {
      stall_.expires_at(until);
      stall_.async_wait([self = this->shared_from_this()](error_code) {
        if (self->ended_) return;
        self->readNext();
      });
      return;
    }
    ws_.async_read(buf_, [self = this->shared_from_this()](error_code ec, size_t) {
      if (ec) return self->end();
      const Kind kind = self->ws_.got_text() ? Kind::kText : Kind::kBinary;
      std::string data = beast::buffers_to_string(self->buf_.data());
      self->buf_.consume(self->buf_.size());
      self->hub_.message(self, kind, std::move(data));
      self->readNext();
    });
  }

  void writeNext() {
    if (out_.empty() || ended_) {
      writing_ = false;
      return;
    }
    writing_ = true;
    Out o = std::move(out_.front());
    out_.pop_front();
    if (o.close) {
      // Reading goes on until the peer answers the close (or times out).
      closeReason_ = std::move(o.reason);
      ws_.async_close(closeReason_, [self = this->shared_from_this()](error_code ec) {
        self->writing_ = false;
        if (ec) self->abort();
      });
      return;
    }
    queued_ -= o.data->size();
    ws_.text(o.kind == Kind::kText);
    // The handler keeps the bytes alive until the write has let go of them.
    ws_.async_write(asio::buffer(*o.data), [self = this->shared_from_this(), data = o.data](error_code ec, size_t) {
      if (ec) {
        self->writing_ = false;
        self->abort();
        return;
      }
      self->writeNext();
    });
  }

  // The one place a link ends; runs once, whatever failed first.
  void end() {
    if (ended_) return;
    ended_ = true;
    out_.clear();
    queued_ = 0;
    stall_.cancel();
    abort();
    hub_.closed(this->shared_from_this());
  }

  websocket::stream<Inner> ws_;
  Hub& hub_;
  asio::steady_timer stall_{ws_.get_executor()};
  beast::flat_buffer buf_;
  http::request<http::string_body> req_;
  std::deque<Out> out_;
  size_t queued_ = 0;
  websocket::close_reason closeReason_;
  bool writing_ = false;
  bool closing_ = false;
  bool ended_ = false;
};

struct Endpoint {
  asio::ip::address address;
  uint16_t port = 0;
};

Result<Endpoint> parseListen(const std::string& text) {
  const Error bad("endereço de escuta inválido: " + text + " (use host:porta)");
  const size_t colon = text.rfind(':');
  if (colon == std::string::npos || colon + 1 == text.size()) return bad;
  std::string host = text.substr(0, colon);
  const std::string portText = text.substr(colon + 1);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  if (host == "localhost") host = "127.0.0.1";
  unsigned long port = 0;
  for (char c : portText) {
    if (c < '0' || c > '9') return bad;
    port = port * 10 + static_cast<unsigned long>(c - '0');
    if (port > 65535) return bad;
  }
  error_code ec;
  const asio::ip::address address = asio::ip::make_address(host, ec);
  if (ec) return bad;
  return Endpoint{address, static_cast<uint16_t>(port)};
}

}  // namespace

struct Server::Impl {
  explicit Impl(const Options& options) : hub(options, ioc.get_executor()) {}

  void accept() {
    acceptor.async_accept([this](error_code ec, tcp::socket socket) {
      if (!acceptor.is_open()) return;
      if (!ec) {
        error_code ignored;
        socket.set_option(tcp::no_delay(true), ignored);
        if (tls) {
          auto link = std::make_shared<WsLink<true>>(std::move(socket), *tls, hub);
          hub.track(link);
          link->run();
        } else {
          auto link = std::make_shared<WsLink<false>>(std::move(socket), hub);
          hub.track(link);
          link->run();
        }
      }
      if (ec) {
        // Out of descriptors, most likely: try again a little later
        // rather than spin.
        base::logf("aceitar conexão: %s", ec.message().c_str());
        retry.expires_after(std::chrono::milliseconds(200));
        retry.async_wait([this](error_code) { accept(); });
        return;
      }
      accept();
    });
  }

  void runLoop() {
    for (;;) {
      try {
        ioc.run();
        break;
      } catch (const std::exception& e) {
        base::logf("tellvane-relay: erro interno: %s", e.what());
      }
    }
    ran.close();
  }

  // Declared first so that it outlives every TLS stream; the io_context
  // next, so that the sockets below are closed while it still exists.
  std::optional<ssl::context> tls;
  asio::io_context ioc{1};
  Hub hub;
  tcp::acceptor acceptor{ioc};
  asio::steady_timer retry{ioc};
  base::Signal ran;
  std::thread thread;
  uint16_t port = 0;
  std::string url;
};

Server::Server(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Server::~Server() { stop(); }

uint16_t Server::port() const { return impl_->port; }
const std::string& Server::url() const { return impl_->url; }

Result<std::unique_ptr<Server>> Server::start(const Options& options) {
  Result<Endpoint> where = parseListen(options.listen);
  if (!where.ok()) return where.error();
  auto impl = std::make_unique<Impl>(options);

  if (!options.certFile.empty() || !options.keyFile.empty()) {
    if (options.certFile.empty() || options.keyFile.empty()) {
      return Error("wss:// precisa de -cert e -key juntos");
    }
    try {
      impl->tls.emplace(ssl::context::tls_server);
    } catch (const std::exception& e) {
      return Error(std::string("TLS: ") + e.what());
    }
    impl->tls->set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 | ssl::context::no_sslv3 |
                           ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1);
    error_code ec;
    impl->tls->use_certificate_chain_file(options.certFile, ec);
    if (ec) return Error("ler o certificado " + options.certFile + ": " + ec.message());
    impl->tls->use_private_key_file(options.keyFile, ssl::context::pem, ec);
    if (ec) return Error("ler a chave " + options.keyFile + ": " + ec.message());
  }

  // Registrations carry the access key and the owner token: off the
  // loopback host they travel only inside TLS.
  if (!impl->tls && !where->address.is_loopback()) {
    return Error("sem -cert e -key só é possível escutar no loopback: " + options.listen);
  }

  const tcp::endpoint endpoint(where->address, where->port);
  error_code ec;
  auto fail = [&](const char* step) {
    return Error("escutar em " + options.listen + ": " + step + ": " + ec.message());
  };
  impl->acceptor.open(endpoint.protocol(), ec);
  if (ec) return fail("abrir");
  impl->acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  if (ec) return fail("reuse_address");
  impl->acceptor.bind(endpoint, ec);
  if (ec) return fail("bind");
  impl->acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return fail("listen");
  impl->port = impl->acceptor.local_endpoint(ec).port();
  if (ec) return fail("porta");

  std::string host = where->address.to_string();
  if (where->address.is_v6()) host = "[" + host + "]";
  impl->url = (impl->tls ? "wss://" : "ws://") + host + ":" + std::to_string(impl->port);

  impl->accept();
  Impl* raw = impl.get();
  impl->thread = std::thread([raw] { raw->runLoop(); });
  return std::unique_ptr<Server>(new Server(std::move(impl)));
}

void Server::stop() {
  if (!impl_ || !impl_->thread.joinable()) return;
  Impl* s = impl_.get();
  asio::post(s->ioc, [s] {
    error_code ignored;
    s->acceptor.close(ignored);
    s->retry.cancel();
    s->hub.shutdown();
  });
  // Closed sockets finish their operations at once; a timer that does not
  // must not hold the caller.
  if (!s->ran.waitFor(std::chrono::seconds(3))) s->ioc.stop();
  s->thread.join();
}

}  // namespace relay
