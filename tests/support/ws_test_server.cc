/*
 * Runs a WebSocket echo server and an HTTP proxy for tests, each on one background thread that
 * drives an io_context. An accept loop starts a coroutine for each connection: the server's reads
 * the HTTP request, records it and echoes messages, while the proxy's reads a request head,
 * connects to one local port and copies bytes both ways. Accepted sockets and their closers are
 * touched on the loop thread alone, and other threads post their work to it. Counters and recorded
 * strings cross threads under the mutex in Loop. Listening comes before the thread starts, and the
 * destructors close what is open and then join.
 */
#include "support/ws_test_server.h"

#include <utility>  // before Asio (Boost 1.74)

#include <array>
#include <boost/asio.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

#ifndef _WIN32
#include <boost/asio/ssl.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket/ssl.hpp>
#endif

#include "base/ascii.h"
#include "base/base64.h"

namespace testsupport {
namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
namespace websocket = boost::beast::websocket;
using tcp = boost::asio::ip::tcp;
using beast::error_code;

// Makes an awaited operation store its error in `ec` and return normally, where plain
// use_awaitable would throw. The caller has to look at `ec` afterwards, as no exception will stop
// it.
auto redirect(error_code& ec) { return net::redirect_error(net::use_awaitable, ec); }

// The io_context thread and the bookkeeping shared by both servers. Every
// live socket registers a closer so that shutdown and dropAll end it.
struct Loop {
  net::io_context ioc;
  tcp::acceptor acceptor{ioc};
  std::thread thread;
  std::map<int, std::function<void()>> closers;  // loop thread only
  int nextId = 0;

  mutable std::mutex mu;
  mutable std::condition_variable cv;

  void listen() {
    // Port 0 lets the system pick a free port, which port() then reads back from the bound
    // acceptor.
    tcp::endpoint ep(net::ip::make_address("127.0.0.1"), 0);
    acceptor.open(ep.protocol());
    acceptor.bind(ep);
    acceptor.listen();
  }
  uint16_t port() const { return acceptor.local_endpoint().port(); }

  void start() {
    // run() returns as soon as no work is left, so the accept loop has to be spawned before this;
    // its pending accept then keeps the thread alive.
    thread = std::thread([this] { ioc.run(); });
  }

  void closeAll() {
    net::post(ioc, [this] {
      // The map is emptied before the closers run, so each runs at most once. A session that ends
      // afterwards calls untrack with an id that is gone, and erasing that does nothing.
      auto list = std::move(closers);
      closers.clear();
      for (auto& [id, close] : list) close();
    });
  }

  void stop() {
    // Closing the acceptor makes the pending accept fail, which ends the accept loop. Once the
    // closers have ended the sessions too, run() has nothing left to do and the join returns.
    net::post(ioc, [this] {
      error_code ignored;
      acceptor.close(ignored);
    });
    closeAll();
    thread.join();
  }

  template <typename Socket>
  int track(Socket& s) {
    int id = nextId++;
    // The closer keeps a reference, not ownership: the session must call untrack before its socket
    // is destroyed, or a later closeAll would touch a dead object.
    closers[id] = [&s] {
      error_code ignored;
      s.shutdown(tcp::socket::shutdown_both, ignored);
      s.close(ignored);
    };
    return id;
  }
  void untrack(int id) { closers.erase(id); }

  template <typename F>
  bool waitFor(base::Duration limit, F done) const {
    std::unique_lock<std::mutex> lock(mu);
    // The condition is tested under `mu` before any waiting, so a count reached earlier returns at
    // once. On a timeout the result is the condition's last value.
    return cv.wait_for(lock, limit, done);
  }
};

}  // namespace

struct WsTestServer::Impl {
  Options options;
  Loop loop;
#ifndef _WIN32
  std::unique_ptr<net::ssl::context> tls;
#endif
  // Guarded by loop.mu.
  std::vector<std::string> targets;
  std::vector<std::string> hosts;
  int pongs = 0;
  int accepted = 0;
  int ended = 0;

  net::awaitable<void> acceptLoop() {
    for (;;) {
      error_code ec;
      tcp::socket s(loop.ioc);
      co_await loop.acceptor.async_accept(s, redirect(ec));
      if (ec) co_return;
      {
        std::lock_guard<std::mutex> lock(loop.mu);
        ++accepted;
      }
      loop.cv.notify_all();
      net::co_spawn(loop.ioc, session(std::move(s)), net::detached);
    }
  }

  net::awaitable<void> session(tcp::socket s) {
    if (options.mode == Mode::kNoHandshake) {
      // Held open, never read, until dropAll or shutdown.
      auto held = std::make_shared<tcp::socket>(std::move(s));
      int id = loop.nextId++;
      // The closer owns this socket, since the coroutine ends right here. Dropping the closer from
      // the map without calling it would also close the connection.
      loop.closers[id] = [held] {
        error_code ignored;
        held->close(ignored);
      };
      co_return;
    }
#ifndef _WIN32
    if (tls) {
      websocket::stream<beast::ssl_stream<beast::tcp_stream>> ws(std::move(s), *tls);
      int id = loop.track(beast::get_lowest_layer(ws).socket());
      error_code ec;
      // When the TLS handshake fails the session is skipped, but the closer is still removed
      // below, because it refers to a socket inside `ws`.
      co_await ws.next_layer().async_handshake(net::ssl::stream_base::server, redirect(ec));
      if (!ec) co_await serve(ws);
      loop.untrack(id);
      co_return;
    }
#endif
    websocket::stream<beast::tcp_stream> ws(std::move(s));
    int id = loop.track(beast::get_lowest_layer(ws).socket());
    co_await serve(ws);
    loop.untrack(id);
    {
      std::lock_guard<std::mutex> lock(loop.mu);
      ++ended;
    }
    loop.cv.notify_all();
  }

  template <typename Ws>
  net::awaitable<void> serve(Ws& ws) {
    error_code ec;
    beast::flat_buffer buffer;
    http::request<http::string_body> req;
    // The upgrade request is read here and handed to async_accept later, so that its target and
    // Host can be recorded and "/refuse" answered with plain HTTP before any WebSocket exists.
    co_await http::async_read(ws.next_layer(), buffer, req, redirect(ec));
    if (ec) co_return;
    {
      std::lock_guard<std::mutex> lock(loop.mu);
      targets.push_back(std::string(req.target()));
      hosts.push_back(std::string(req[http::field::host]));
    }
    if (req.target() == "/refuse") {
      http::response<http::empty_body> res(http::status::forbidden, req.version());
      res.keep_alive(false);
      co_await http::async_write(ws.next_layer(), res, redirect(ec));
      co_return;
    }
    // 64 << 20 is 67108864 bytes, above Beast's default limit of 16 MiB, so large test messages
    // are echoed and not refused. With auto_fragment off, each echo leaves as a single frame.
    ws.read_message_max(64u << 20);
    ws.auto_fragment(false);
    // Beast calls this from inside a read operation, so pongs are counted only while the echo loop
    // below is reading. In kStall mode nothing reads, and the count stays where it is.
    ws.control_callback([this](websocket::frame_type kind, beast::string_view) {
      if (kind != websocket::frame_type::pong) return;
      {
        std::lock_guard<std::mutex> lock(loop.mu);
        ++pongs;
      }
      loop.cv.notify_all();
    });
    co_await ws.async_accept(req, redirect(ec));
    if (ec) co_return;
    if (options.pingFirst) {
      co_await ws.async_ping({}, redirect(ec));
      if (ec) co_return;
    }
    if (options.mode == Mode::kStall) {
      // Waits for the end of the connection without reading a byte.
      auto& sock = beast::get_lowest_layer(ws).socket();
      // Ends when the socket reports an error or when a closer shuts it, which cancels the wait.
      co_await sock.async_wait(tcp::socket::wait_error, redirect(ec));
      co_return;
    }
    for (;;) {
      beast::flat_buffer msg;
      co_await ws.async_read(msg, redirect(ec));
      if (ec) co_return;
      // The kind has to be set before each write, as it would otherwise stay what the previous
      // message left. The next read starts only after the echo is written, so answers keep the
      // order of the messages.
      ws.text(ws.got_text());
      co_await ws.async_write(msg.data(), redirect(ec));
      if (ec) co_return;
    }
  }
};

// Options and TLS context are filled in before the thread starts, because the sessions read them
// without a lock. The socket already listens when the constructor returns, so a client may connect
// at once.
WsTestServer::WsTestServer(Options options) : impl_(std::make_shared<Impl>()) {
  impl_->options = std::move(options);
  if (!impl_->options.certPem.empty()) {
#ifdef _WIN32
    throw std::runtime_error("wss:// test server is Linux only");
#else
    impl_->tls = std::make_unique<net::ssl::context>(net::ssl::context::tls_server);
    impl_->tls->use_certificate_chain(net::buffer(impl_->options.certPem));
    impl_->tls->use_private_key(net::buffer(impl_->options.keyPem), net::ssl::context::pem);
#endif
  }
  impl_->loop.listen();
  net::co_spawn(impl_->loop.ioc, impl_->acceptLoop(), net::detached);
  impl_->loop.start();
}

WsTestServer::~WsTestServer() { impl_->loop.stop(); }

uint16_t WsTestServer::port() const { return impl_->loop.port(); }

std::string WsTestServer::url(const std::string& path) const {
  return std::string(impl_->options.certPem.empty() ? "ws" : "wss") + "://127.0.0.1:" + std::to_string(port()) + path;
}

std::vector<std::string> WsTestServer::targets() const {
  std::lock_guard<std::mutex> lock(impl_->loop.mu);
  return impl_->targets;
}

std::vector<std::string> WsTestServer::hosts() const {
  std::lock_guard<std::mutex> lock(impl_->loop.mu);
  return impl_->hosts;
}

// The counts run from the start of the server, not from this call: after two pongs waitPongs(2)
// returns at once, and a test that wants one more has to ask for 3.
bool WsTestServer::waitPongs(int n, base::Duration limit) const {
  return impl_->loop.waitFor(limit, [&] { return impl_->pongs >= n; });
}

bool WsTestServer::waitAccepted(int n, base::Duration limit) const {
  return impl_->loop.waitFor(limit, [&] { return impl_->accepted >= n; });
}

bool WsTestServer::waitEnded(int n, base::Duration limit) const {
  return impl_->loop.waitFor(limit, [&] { return impl_->ended >= n; });
}

void WsTestServer::dropAll() { impl_->loop.closeAll(); }

// ---- proxy ----

struct TestProxy::Impl {
  uint16_t target = 0;
  std::optional<std::string> basicAuth;
  Loop loop;
  std::vector<std::string> lines;  // guarded by loop.mu

  net::awaitable<void> acceptLoop() {
    for (;;) {
      error_code ec;
      tcp::socket s(loop.ioc);
      co_await loop.acceptor.async_accept(s, redirect(ec));
      if (ec) co_return;
      net::co_spawn(loop.ioc, session(std::make_shared<tcp::socket>(std::move(s))), net::detached);
    }
  }

  bool authorised(const std::string& head) const {
    if (!basicAuth) return true;
    // Header names and the scheme may come in any case, so the whole line is lowercased below, and
    // the expected value has to be lowercased with it to match.
    const std::string want = "basic " + base::lowerAscii(base::base64Encode(*basicAuth));
    size_t pos = 0;
    while ((pos = head.find("\r\n", pos)) != std::string::npos) {
      pos += 2;
      std::string line = base::lowerAscii(head.substr(pos, head.find("\r\n", pos) - pos));
      if (line.rfind("proxy-authorization:", 0) == 0) {
        // "proxy-authorization:" is 20 characters long; what follows is the value, with optional
        // spaces in front.
        std::string value = line.substr(20);
        while (!value.empty() && value.front() == ' ') value.erase(0, 1);
        if (value == want) return true;
      }
    }
    return false;
  }

  net::awaitable<void> session(std::shared_ptr<tcp::socket> client) {
    int clientId = loop.track(*client);
    error_code ec;
    std::string head;
    // Reads up to the blank line, but may take in bytes beyond it: `n` counts the head alone and
    // the surplus goes to `rest`, to be sent upstream later. A head that does not end within 64
    // KiB fails the read.
    size_t n = co_await net::async_read_until(*client, net::dynamic_buffer(head, 64 * 1024), "\r\n\r\n", redirect(ec));
    if (ec) {
      loop.untrack(clientId);
      co_return;
    }
    std::string rest = head.substr(n);
    head.resize(n);
    std::string line = head.substr(0, head.find("\r\n"));
    {
      std::lock_guard<std::mutex> lock(loop.mu);
      lines.push_back(line);
    }
    std::string reply;
    if (!authorised(head)) {
      reply =
          "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm=\"test\"\r\n"
          "Content-Length: 0\r\nConnection: close\r\n\r\n";
    } else if (line.rfind("CONNECT ", 0) == 0) {
      reply = "HTTP/1.1 200 Connection established\r\n\r\n";
    } else if (line.rfind("GET http://", 0) == 0) {
      size_t path = line.find('/', 11);
      size_t sp = line.find(' ', 11);
      if (path == std::string::npos || path > sp) path = sp;
      std::string origin = path == sp ? "/" : line.substr(path, sp - path);
      rest = "GET " + origin + line.substr(sp) + head.substr(line.size()) + rest;
    } else {
      reply = "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    }
    // An empty reply means a forwarded GET: the client gets no answer from the proxy itself, only
    // what the upstream sends.
    bool tunnel = reply.empty() || reply.rfind("HTTP/1.1 200", 0) == 0;
    auto upstream = std::make_shared<tcp::socket>(loop.ioc);
    int upId = loop.track(*upstream);
    if (tunnel) {
      co_await upstream->async_connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), target), redirect(ec));
      if (ec) {
        reply = "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        tunnel = false;
      }
    }
    // The 200 has to reach the client before any tunnelled byte, so it is written before the pumps
    // start.
    if (!reply.empty()) co_await net::async_write(*client, net::buffer(reply), redirect(ec));
    if (tunnel && !ec && !rest.empty()) co_await net::async_write(*upstream, net::buffer(rest), redirect(ec));
    if (tunnel && !ec) {
      // One pump for each direction. Whichever ends first closes both sockets, which makes the
      // other fail and end as well; the shared pointers keep the sockets alive until the detached
      // one is done.
      net::co_spawn(loop.ioc, pump(upstream, client), net::detached);
      co_await pump(client, upstream);
    }
    error_code ignored;
    client->close(ignored);
    upstream->close(ignored);
    loop.untrack(clientId);
    loop.untrack(upId);
  }

  static net::awaitable<void> pump(std::shared_ptr<tcp::socket> from, std::shared_ptr<tcp::socket> to) {
    std::array<char, 16384> data;
    for (;;) {
      error_code ec;
      size_t n = co_await from->async_read_some(net::buffer(data), redirect(ec));
      if (ec) break;
      // The whole block is written before the next read, so bytes keep their order and a slow
      // receiver slows the sender down.
      co_await net::async_write(*to, net::buffer(data.data(), n), redirect(ec));
      if (ec) break;
    }
    error_code ignored;
    from->close(ignored);
    to->close(ignored);
  }
};

TestProxy::TestProxy(uint16_t targetPort, std::optional<std::string> basicAuth) : impl_(std::make_shared<Impl>()) {
  impl_->target = targetPort;
  impl_->basicAuth = std::move(basicAuth);
  impl_->loop.listen();
  net::co_spawn(impl_->loop.ioc, impl_->acceptLoop(), net::detached);
  impl_->loop.start();
}

TestProxy::~TestProxy() { impl_->loop.stop(); }

uint16_t TestProxy::port() const { return impl_->loop.port(); }

std::vector<std::string> TestProxy::requestLines() const {
  std::lock_guard<std::mutex> lock(impl_->loop.mu);
  return impl_->lines;
}

}  // namespace testsupport
