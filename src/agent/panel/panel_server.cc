#include "agent/panel/panel_server.h"

#include <utility>  // before Asio: Boost 1.74 misses it in awaitable.hpp

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <array>
#include <condition_variable>
#include <exception>
#include <limits>
#include <list>
#include <mutex>
#include <system_error>
#include <thread>

#include "agent/agent.h"
#include "base/ascii.h"
#include "base/log.h"

namespace agent {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

// Header bytes a request may carry, as much as common servers allow. Beast
// keeps the length of a field's name and of its value in 16 bits and
// throws on a longer one, so the limit stays well below 64 KiB.
constexpr uint32_t kHeaderBytes = 32 * 1024;
// The most a connection keeps of what it has received and not yet parsed.
// The trailer of a chunked body is parsed only once it is whole and has no
// limit of its own: this bound is what keeps its fields within Beast's.
constexpr size_t kBufferBytes = 48 * 1024;
static_assert(kHeaderBytes < kBufferBytes &&
              kBufferBytes + 2 < std::numeric_limits<std::uint16_t>::max());
// After an answer, an unread body up to this size is read and dropped so
// the connection can carry the next request; a longer one closes it.
constexpr size_t kDiscardBytes = 256 * 1024;
// Before a connection closes, what the peer still sends is read and
// dropped, up to this much and for this long.
constexpr size_t kLingerBytes = 64 * 1024;
constexpr auto kLingerTime = std::chrono::seconds(1);

// "host:port" with the host in brackets when it is an IPv6 address.
std::string endpointText(const tcp::endpoint& ep) {
  const asio::ip::address addr = ep.address();
  std::string host = addr.is_v6() ? "[" + addr.to_string() + "]" : addr.to_string();
  return host + ":" + std::to_string(ep.port());
}

// Splits "host:port" as listen addresses are written; "[::1]:0" gives
// "::1". False when there is no port.
bool splitListenAddress(std::string_view address, std::string& host, std::string& port) {
  size_t colon = address.rfind(':');
  if (colon == std::string_view::npos) return false;
  std::string_view h = address.substr(0, colon);
  if (h.size() >= 2 && h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
  host = std::string(h);
  port = std::string(address.substr(colon + 1));
  return true;
}

}  // namespace

void PanelAnswer::set(std::string_view name, std::string_view value) {
  for (auto& [n, v] : headers) {
    if (base::equalFoldAscii(n, name)) {
      v = std::string(value);
      return;
    }
  }
  headers.emplace_back(std::string(name), std::string(value));
}

std::string PanelAnswer::get(std::string_view name) const {
  for (const auto& [n, v] : headers) {
    if (base::equalFoldAscii(n, name)) return v;
  }
  return "";
}

// One accepted connection. Its I/O runs on its own io_context, driven by
// its own thread one operation at a time, so a deadline bounds every read
// and write and another thread can close it by posting to that context.
struct Conn {
  enum class Phase {
    kWaiting,    // for a request's headers: never used, or kept alive
    kBusy,       // between a request's headers and its answer
    kLingering,  // answered for the last time, closing
  };

  asio::io_context ioc{1};
  beast::tcp_stream stream{ioc};
  std::thread thread;
  // Guarded by Impl::mu.
  Phase phase = Phase::kWaiting;
  base::TimePoint since;  // when the phase began
  bool evicted = false;   // told to close to make room; no longer counted
  bool done = false;      // the thread has finished

  // Runs one asynchronous operation to its end, or to the deadline.
  template <class Start>
  beast::error_code runUntil(base::TimePoint deadline, Start&& start, size_t* moved = nullptr) {
    beast::error_code result = asio::error::operation_aborted;
    size_t n = 0;
    stream.expires_at(deadline);
    start([&result, &n](beast::error_code ec, std::size_t got) {
      result = ec;
      n = got;
    });
    ioc.restart();
    ioc.run();
    if (moved) *moved = n;
    return result;
  }
  template <class Start>
  beast::error_code runFor(base::Duration limit, Start&& start) {
    return runUntil(base::Clock::now() + limit, std::forward<Start>(start));
  }

  // Cuts the connection from any thread; the operation in progress, or the
  // next one, fails.
  // The posted work holds the connection weakly: a strong reference queued
  // in the connection's own context would keep both alive for ever once
  // its thread has stopped running that context.
  static void postClose(const std::shared_ptr<Conn>& c) {
    asio::post(c->ioc, [w = std::weak_ptr<Conn>(c)] {
      auto c = w.lock();
      if (!c) return;
      beast::error_code ec;
      c->stream.socket().shutdown(tcp::socket::shutdown_both, ec);
      c->stream.close();
    });
  }
};

struct PanelServer::Impl {
  PanelHandler handler;
  PanelLimits limits;
  asio::io_context ioc{1};
  tcp::acceptor acceptor{ioc};
  asio::steady_timer retry{ioc};
  std::string address;

  std::mutex mu;  // guards everything below
  std::condition_variable changed;
  std::list<std::shared_ptr<Conn>> conns;
  bool closing = false;
  std::optional<Error> failure;

  // What becomes of a connection once an answer is written.
  enum class After {
    kNextRequest,  // after what the route left of the body
    kLinger,
    kClose,
  };

  Status listen(const std::string& address);
  void acceptNext();
  void onAccept(const std::shared_ptr<Conn>& c, const beast::error_code& ec);
  void reapLocked(std::vector<std::thread>& finished);
  bool makeRoomLocked();
  void run(const std::shared_ptr<Conn>& c);
  void serveConnection(Conn& c);
  After answer(Conn& c, beast::flat_buffer& buffer, http::request_parser<http::buffer_body>& parser,
               base::TimePoint bodyDeadline);
  bool readBodyInto(Conn& c, beast::flat_buffer& buffer,
                    http::request_parser<http::buffer_body>& parser, base::TimePoint deadline,
                    char* data, size_t size, size_t& got);
  void linger(Conn& c, bool drain);
  void shutdown(base::Duration grace);
};

Status PanelServer::Impl::listen(const std::string& addr) {
  std::string host, port;
  if (!splitListenAddress(addr, host, port)) return Error("endereço inválido: " + addr);
  beast::error_code ec;
  tcp::resolver resolver(ioc);
  auto results = resolver.resolve(host, port, tcp::resolver::passive, ec);
  if (ec || results.empty()) return Error("escutar em " + addr + ": " + ec.message());
  // An IPv4 address first, as a name like "localhost" may list both.
  tcp::endpoint ep = results.begin()->endpoint();
  for (const auto& r : results) {
    if (r.endpoint().address().is_v4()) {
      ep = r.endpoint();
      break;
    }
  }
  acceptor.open(ep.protocol(), ec);
#ifndef _WIN32
  // Lets a restarted agent take its port back while old connections linger
  // in TIME_WAIT. On Windows the same option would let two sockets share
  // the port, so it stays off there.
  if (!ec) acceptor.set_option(asio::socket_base::reuse_address(true), ec);
#endif
  if (!ec) acceptor.bind(ep, ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (!ec) {
    tcp::endpoint local = acceptor.local_endpoint(ec);
    if (!ec) address = endpointText(local);
  }
  if (ec) {
    beast::error_code ignored;
    acceptor.close(ignored);
    return Error("escutar em " + addr + ": " + ec.message());
  }
  return Status::Ok();
}

void PanelServer::Impl::acceptNext() {
  auto c = std::make_shared<Conn>();
  acceptor.async_accept(c->stream.socket(),
                        [this, c](const beast::error_code& ec) { onAccept(c, ec); });
}

void PanelServer::Impl::onAccept(const std::shared_ptr<Conn>& c, const beast::error_code& ec) {
  std::vector<std::thread> finished;
  bool stop = false;
  bool refused = false;
  std::string noThread;
  {
    std::lock_guard lock(mu);
    stop = closing;
    if (!ec && !closing) {
      reapLocked(finished);
      refused = !makeRoomLocked();
      if (!refused) {
        c->since = base::Clock::now();
        conns.push_back(c);
        try {
          c->thread = std::thread([this, c] { run(c); });
        } catch (const std::system_error& e) {
          conns.pop_back();
          refused = true;
          noThread = e.what();
        }
      }
    }
  }
  if (refused) {
    beast::error_code ignored;
    c->stream.socket().close(ignored);
  }
  if (!noThread.empty()) base::logf("painel: conexão recusada: %s", noThread.c_str());
  for (std::thread& t : finished) t.join();
  if (stop) return;
  if (!ec) {
    acceptNext();
    return;
  }
  // Conditions that pass (a peer that gave up, descriptors running out)
  // are waited out; anything else ends serving.
  if (ec == asio::error::connection_aborted || ec == asio::error::connection_reset ||
      ec == asio::error::no_descriptors || ec == asio::error::no_buffer_space ||
      ec == asio::error::no_memory || ec == asio::error::try_again) {
    retry.expires_after(std::chrono::milliseconds(100));
    retry.async_wait([this](const beast::error_code& e) {
      if (!e) acceptNext();
    });
    return;
  }
  std::lock_guard lock(mu);
  failure = Error("aceitar conexão: " + ec.message());
}

void PanelServer::Impl::reapLocked(std::vector<std::thread>& finished) {
  for (auto it = conns.begin(); it != conns.end();) {
    if ((*it)->done) {
      finished.push_back(std::move((*it)->thread));
      it = conns.erase(it);
    } else {
      ++it;
    }
  }
}

// True when a new connection may start: below the cap, or once a
// connection that is not in the middle of a request has been told to
// close. Lingering ones go first, as their answers are out; then the one
// that has waited longest for a request.
bool PanelServer::Impl::makeRoomLocked() {
  size_t live = 0;
  std::shared_ptr<Conn> victim;
  auto rank = [](const Conn& c) { return c.phase == Conn::Phase::kLingering ? 0 : 1; };
  for (const auto& c : conns) {
    if (c->evicted || c->done) continue;
    ++live;
    if (c->phase == Conn::Phase::kBusy) continue;
    if (!victim || rank(*c) < rank(*victim) ||
        (rank(*c) == rank(*victim) && c->since < victim->since)) {
      victim = c;
    }
  }
  if (live < limits.maxConnections) return true;
  if (!victim) return false;
  victim->evicted = true;
  Conn::postClose(victim);
  return true;
}

void PanelServer::Impl::run(const std::shared_ptr<Conn>& c) {
  // Whatever goes wrong with one request ends its connection only.
  try {
    serveConnection(*c);
  } catch (const std::exception& e) {
    base::logf("painel: conexão encerrada: %s", e.what());
  } catch (...) {
    base::logLine("painel: conexão encerrada: erro desconhecido");
  }
  beast::error_code ignored;
  c->stream.socket().close(ignored);
  std::lock_guard lock(mu);
  c->done = true;
  changed.notify_all();
}

void PanelServer::Impl::serveConnection(Conn& c) {
  beast::flat_buffer buffer(kBufferBytes);
  for (;;) {
    http::request_parser<http::buffer_body> parser;
    parser.header_limit(kHeaderBytes);
    // Each route reads only as much as it takes. (Boost 1.74 compares a
    // length with an unset limit as exceeding it, so "no limit" is spelt out.)
    parser.body_limit(std::numeric_limits<std::uint64_t>::max());
    beast::error_code ec = c.runFor(limits.headerLimit, [&](auto&& done) {
      http::async_read_header(c.stream, buffer, parser, std::move(done));
    });
    if (ec) {
      // A malformed request gets the usual plain answer; a peer that left
      // or stalled, or a connection closed to make room, gets none.
      if (ec.category() == http::make_error_code(http::error::bad_method).category() &&
          ec != http::error::end_of_stream && ec != http::error::partial_message) {
        const std::string_view text =
            ec == http::error::header_limit
                ? "HTTP/1.1 431 Request Header Fields Too Large\r\nContent-Type: text/plain; "
                  "charset=utf-8\r\nConnection: close\r\n\r\n431 Request Header Fields Too Large"
                : "HTTP/1.1 400 Bad Request\r\nContent-Type: text/plain; charset=utf-8\r\n"
                  "Connection: close\r\n\r\n400 Bad Request";
        ec = c.runFor(limits.writeLimit, [&](auto&& done) {
          asio::async_write(c.stream, asio::buffer(text.data(), text.size()), std::move(done));
        });
        if (!ec) linger(c, /*drain=*/true);
      }
      return;
    }
    {
      std::lock_guard lock(mu);
      if (closing || c.evicted) return;
      c.phase = Conn::Phase::kBusy;
    }
    // One deadline for the whole body, however it is read.
    const base::TimePoint bodyDeadline = base::Clock::now() + limits.bodyLimit;
    After after = answer(c, buffer, parser, bodyDeadline);
    bool stopping = false;
    {
      std::lock_guard lock(mu);
      stopping = closing;
      c.phase = after == After::kNextRequest ? Conn::Phase::kWaiting : Conn::Phase::kLingering;
      c.since = base::Clock::now();
    }
    if (after == After::kNextRequest && !stopping && !parser.is_done()) {
      // What the route left of the body is dropped, within reason, so the
      // connection can carry the next request. The answer is out: this may
      // be cut short to make room like any connection waiting for one.
      std::array<char, 8192> scratch;
      size_t dropped = 0;
      bool ok = true;
      while (ok && !parser.is_done() && dropped <= kDiscardBytes) {
        size_t got = 0;
        ok = readBodyInto(c, buffer, parser, bodyDeadline, scratch.data(), scratch.size(), got);
        dropped += got;
      }
      if (!parser.is_done()) after = After::kLinger;
    }
    if (after == After::kClose) return;
    if (after == After::kLinger || stopping) {
      linger(c, /*drain=*/!stopping);
      return;
    }
  }
}

// Closes so that the last answer is not lost: the sending side is shut
// first, so the answer goes out ahead of the end of the stream, then what
// the peer still sends is read and dropped for a while. A socket closed
// with unread bytes resets the connection, and a reset can discard the
// answer on the peer's side before it has been read. A peer that goes on
// sending is cut off once the bytes or the time are used up.
void PanelServer::Impl::linger(Conn& c, bool drain) {
  beast::error_code ec;
  c.stream.socket().shutdown(tcp::socket::shutdown_send, ec);
  if (ec || !drain) return;
  const base::TimePoint deadline = base::Clock::now() + kLingerTime;
  std::array<char, 8192> scratch;
  size_t drained = 0;
  while (drained < kLingerBytes) {
    size_t n = 0;
    ec = c.runUntil(
        deadline,
        [&](auto&& done) { c.stream.async_read_some(asio::buffer(scratch), std::move(done)); },
        &n);
    if (ec) return;
    drained += n;
  }
}

// Reads body bytes straight into `data`, so no more than `size` is ever
// taken from the peer; `got` says how many came. False when the peer
// failed or the deadline passed before the body ended or `size` was filled.
bool PanelServer::Impl::readBodyInto(Conn& c, beast::flat_buffer& buffer,
                                     http::request_parser<http::buffer_body>& parser,
                                     base::TimePoint deadline, char* data, size_t size,
                                     size_t& got) {
  auto& req = parser.get();
  got = 0;
  while (!parser.is_done() && got < size) {
    req.body().data = data + got;
    req.body().size = size - got;
    beast::error_code ec = c.runUntil(deadline, [&](auto&& done) {
      http::async_read_some(c.stream, buffer, parser, std::move(done));
    });
    got = size - req.body().size;
    if (ec && ec != http::error::need_buffer) return false;
  }
  return true;
}

// Answers one request whose headers are read.
PanelServer::Impl::After PanelServer::Impl::answer(Conn& c, beast::flat_buffer& buffer,
                                                   http::request_parser<http::buffer_body>& parser,
                                                   base::TimePoint bodyDeadline) {
  auto& req = parser.get();
  PanelRequest r;
  r.method = std::string(req.method_string());
  std::string_view target(req.target().data(), req.target().size());
  r.path = std::string(target.substr(0, target.find('?')));
  if (req.count(http::field::host) == 1) r.host = std::string(req[http::field::host]);
  if (auto it = req.find("X-Tellvane-Token"); it != req.end()) r.token = std::string(it->value());

  const beast::string_view expect = req[http::field::expect];
  const bool expectContinue =
      base::equalFoldAscii(std::string_view(expect.data(), expect.size()), "100-continue");
  bool continueSent = false;
  bool readFailed = false;
  r.readBody = [&](size_t limit) -> Result<std::string> {
    if (expectContinue && !continueSent) {
      continueSent = true;
      static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
      beast::error_code ec = c.runFor(limits.writeLimit, [&](auto&& done) {
        asio::async_write(c.stream, asio::buffer(kContinue.data(), kContinue.size()),
                          std::move(done));
      });
      if (ec) readFailed = true;
    }
    std::string body(limit, '\0');
    size_t got = 0;
    if (!readFailed && !readBodyInto(c, buffer, parser, bodyDeadline, body.data(), limit, got)) {
      readFailed = true;
    }
    body.resize(got);
    if (readFailed) return Error("corpo do pedido incompleto");
    return body;
  };

  PanelAnswer a = handler(r);

  // A refused request ends its connection, whatever body it announced:
  // waiting for that body would let any local process that can connect,
  // token or not, hold a connection for as long as it keeps sending. A
  // peer told to wait for "100 Continue" that never got it may or may not
  // send its body: the connection cannot be reused either.
  const bool refused = a.status >= 400;
  const bool keepAlive = !refused && req.keep_alive() && !readFailed &&
                         (parser.is_done() || !expectContinue || continueSent);
  http::response<http::string_body> res{static_cast<http::status>(a.status), req.version()};
  for (const auto& [name, value] : a.headers) res.set(name, value);
  if (a.status != 204 && a.status != 304) res.content_length(a.body.size());
  res.keep_alive(keepAlive);
  if (!keepAlive) res.set(http::field::connection, "close");  // HTTP/1.0 too
  res.body() = std::move(a.body);
  beast::error_code ec;
  if (r.method == "HEAD") {
    http::response_serializer<http::string_body> sr{res};
    ec = c.runFor(limits.writeLimit, [&](auto&& done) {
      http::async_write_header(c.stream, sr, std::move(done));
    });
  } else {
    ec = c.runFor(limits.writeLimit,
                  [&](auto&& done) { http::async_write(c.stream, res, std::move(done)); });
  }
  if (a.afterAnswer) a.afterAnswer();
  if (ec) return After::kClose;
  return keepAlive ? After::kNextRequest : After::kLinger;
}

void PanelServer::Impl::shutdown(base::Duration grace) {
  const base::TimePoint deadline = base::Clock::now() + grace;
  std::unique_lock lock(mu);
  if (!closing) {
    closing = true;
    asio::post(ioc, [this] {
      beast::error_code ignored;
      acceptor.close(ignored);
      retry.cancel();
    });
  }
  for (const auto& c : conns) {
    if (c->phase != Conn::Phase::kBusy && !c->done) Conn::postClose(c);
  }
  auto allDone = [this] {
    for (const auto& c : conns)
      if (!c->done) return false;
    return true;
  };
  changed.wait_until(lock, deadline, allDone);
  for (const auto& c : conns) {
    if (!c->done) Conn::postClose(c);
  }
  std::vector<std::thread> threads;
  for (const auto& c : conns) threads.push_back(std::move(c->thread));
  conns.clear();
  lock.unlock();
  for (std::thread& t : threads) {
    if (t.joinable()) t.join();
  }
}

PanelServer::PanelServer(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

PanelServer::~PanelServer() {
  impl_->shutdown(base::Duration::zero());
  beast::error_code ignored;
  impl_->acceptor.close(ignored);
}

Result<std::unique_ptr<PanelServer>> PanelServer::listen(const std::string& address,
                                                          PanelHandler handler,
                                                          PanelLimits limits) {
  auto impl = std::make_shared<Impl>();
  impl->handler = std::move(handler);
  impl->limits = limits;
  if (Status s = impl->listen(address); !s.ok()) return s.error();
  return std::unique_ptr<PanelServer>(new PanelServer(std::move(impl)));
}

const std::string& PanelServer::address() const { return impl_->address; }

Status PanelServer::serve() {
  {
    std::lock_guard lock(impl_->mu);
    if (impl_->closing) return Status::Ok();
  }
  impl_->acceptNext();
  impl_->ioc.run();
  std::lock_guard lock(impl_->mu);
  if (impl_->failure) return *impl_->failure;
  return Status::Ok();
}

void PanelServer::shutdown(base::Duration grace) { impl_->shutdown(grace); }

Result<std::unique_ptr<PanelServer>> listenPanel(Agent& a, const std::string& address,
                                                 bool embedded) {
  auto server = PanelServer::listen(address, panelRoutes(a));
  if (!server.ok() && !embedded) server = PanelServer::listen("127.0.0.1:0", panelRoutes(a));
  return server;
}

std::string panelAddress(const std::string& listenAddress, const std::string& csrf) {
  return "http://" + listenAddress + "/#k=" + csrf;
}

}  // namespace agent
