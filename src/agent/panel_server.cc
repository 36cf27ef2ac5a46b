#include "agent/panel_server.h"

#include <utility>  // before Asio: Boost 1.74 misses it in awaitable.hpp

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <condition_variable>
#include <limits>
#include <list>
#include <mutex>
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

// Header bytes a request may carry, as much as common servers allow.
constexpr uint32_t kHeaderBytes = 1 << 20;
// After an answer, an unread body up to this size is read and dropped so
// the connection can carry the next request; a longer one closes it.
constexpr size_t kDiscardBytes = 256 * 1024;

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
  asio::io_context ioc{1};
  beast::tcp_stream stream{ioc};
  std::thread thread;
  bool busy = false;  // guarded by Impl::mu: between a request's headers and its answer
  bool done = false;  // guarded by Impl::mu: the thread has finished

  // Runs one asynchronous operation to its end within `limit`.
  template <class Start>
  beast::error_code runFor(base::Duration limit, Start&& start) {
    beast::error_code result = asio::error::operation_aborted;
    stream.expires_after(limit);
    start([&result](beast::error_code ec, std::size_t) { result = ec; });
    ioc.restart();
    ioc.run();
    return result;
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

  Status listen(const std::string& address);
  void acceptNext();
  void onAccept(const std::shared_ptr<Conn>& c, const beast::error_code& ec);
  void reapLocked(std::vector<std::thread>& finished);
  void run(const std::shared_ptr<Conn>& c);
  bool answer(Conn& c, beast::flat_buffer& buffer, http::request_parser<http::buffer_body>& parser);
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
  {
    std::lock_guard lock(mu);
    stop = closing;
    if (!ec && !closing) {
      reapLocked(finished);
      if (conns.size() < limits.maxConnections) {
        conns.push_back(c);
        c->thread = std::thread([this, c] { run(c); });
      } else {
        beast::error_code ignored;
        c->stream.socket().close(ignored);
      }
    }
  }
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

void PanelServer::Impl::run(const std::shared_ptr<Conn>& c) {
  beast::flat_buffer buffer;
  for (;;) {
    http::request_parser<http::buffer_body> parser;
    parser.header_limit(kHeaderBytes);
    // Each route reads only as much as it takes. (Boost 1.74 compares a
    // length with an unset limit as exceeding it, so "no limit" is spelt out.)
    parser.body_limit(std::numeric_limits<std::uint64_t>::max());
    beast::error_code ec = c->runFor(limits.headerLimit, [&](auto&& done) {
      http::async_read_header(c->stream, buffer, parser, std::move(done));
    });
    if (ec) {
      // A malformed request gets the usual plain answer; a peer that left
      // or stalled gets none.
      if (ec.category() == http::make_error_code(http::error::bad_method).category() &&
          ec != http::error::end_of_stream && ec != http::error::partial_message) {
        const std::string_view text =
            ec == http::error::header_limit
                ? "HTTP/1.1 431 Request Header Fields Too Large\r\nContent-Type: text/plain; "
                  "charset=utf-8\r\nConnection: close\r\n\r\n431 Request Header Fields Too Large"
                : "HTTP/1.1 400 Bad Request\r\nContent-Type: text/plain; charset=utf-8\r\n"
                  "Connection: close\r\n\r\n400 Bad Request";
        (void)c->runFor(limits.ioLimit, [&](auto&& done) {
          asio::async_write(c->stream, asio::buffer(text.data(), text.size()), std::move(done));
        });
      }
      break;
    }
    {
      std::lock_guard lock(mu);
      if (closing) break;
      c->busy = true;
    }
    bool keepAlive = answer(*c, buffer, parser);
    {
      std::lock_guard lock(mu);
      c->busy = false;
      if (closing) keepAlive = false;
    }
    if (!keepAlive) break;
  }
  beast::error_code ignored;
  c->stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
  c->stream.close();
  std::lock_guard lock(mu);
  c->done = true;
  changed.notify_all();
}

// Answers one request whose headers are read; true when the connection
// may carry another one.
bool PanelServer::Impl::answer(Conn& c, beast::flat_buffer& buffer,
                               http::request_parser<http::buffer_body>& parser) {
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
  // Body bytes go straight into the caller's buffer, so no more than the
  // limit is ever taken from the peer.
  auto readInto = [&](char* data, size_t size) -> size_t {
    size_t got = 0;
    while (!parser.is_done() && got < size && !readFailed) {
      req.body().data = data + got;
      req.body().size = size - got;
      beast::error_code ec = c.runFor(limits.ioLimit, [&](auto&& done) {
        http::async_read_some(c.stream, buffer, parser, std::move(done));
      });
      got = size - req.body().size;
      if (ec == http::error::need_buffer) ec = {};
      if (ec) readFailed = true;
    }
    return got;
  };
  r.readBody = [&](size_t limit) -> Result<std::string> {
    if (expectContinue && !continueSent) {
      continueSent = true;
      static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
      beast::error_code ec = c.runFor(limits.ioLimit, [&](auto&& done) {
        asio::async_write(c.stream, asio::buffer(kContinue.data(), kContinue.size()),
                          std::move(done));
      });
      if (ec) readFailed = true;
    }
    std::string body(limit, '\0');
    body.resize(readInto(body.data(), limit));
    if (readFailed) return Error("corpo do pedido incompleto");
    return body;
  };

  PanelAnswer a = handler(r);

  // A peer told to wait for "100 Continue" that never got it may or may
  // not send its body: the connection cannot be reused.
  bool keepAlive = req.keep_alive() && !readFailed && (parser.is_done() || !expectContinue || continueSent);
  http::response<http::string_body> res{static_cast<http::status>(a.status), req.version()};
  for (const auto& [name, value] : a.headers) res.set(name, value);
  if (a.status != 204 && a.status != 304) res.content_length(a.body.size());
  res.keep_alive(keepAlive);
  res.body() = std::move(a.body);
  beast::error_code ec;
  if (r.method == "HEAD") {
    http::response_serializer<http::string_body> sr{res};
    ec = c.runFor(limits.ioLimit, [&](auto&& done) {
      http::async_write_header(c.stream, sr, std::move(done));
    });
  } else {
    ec = c.runFor(limits.ioLimit,
                  [&](auto&& done) { http::async_write(c.stream, res, std::move(done)); });
  }
  if (a.afterAnswer) a.afterAnswer();
  if (ec || !keepAlive) return false;

  // What the route left of the body is dropped, within reason.
  if (!parser.is_done()) {
    std::vector<char> scratch(8192);
    size_t dropped = 0;
    while (!parser.is_done() && !readFailed && dropped <= kDiscardBytes) {
      dropped += readInto(scratch.data(), scratch.size());
    }
    if (!parser.is_done()) return false;
  }
  return true;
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
    if (!c->busy && !c->done) Conn::postClose(c);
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
