/*
 * Serves canned answers, one request per connection, from coroutines on a single io_context
 * thread. The accept loop starts a session for each socket; the session does the TLS handshake if
 * there is a certificate, then serve records the request, looks up its answer, waits out the delay
 * and writes. Test threads share the answer table and the records with it under a mutex. Sockets
 * and closers belong to the loop thread, so the destructor posts its shutdown there and then
 * joins.
 */
#include "support/http_test_server.h"

#include <utility>  // before Asio (Boost 1.74)

#include <boost/asio.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <functional>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

#ifndef _WIN32
#include <boost/asio/ssl.hpp>
#include <boost/beast/ssl.hpp>
#endif

namespace testsupport {
namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
using tcp = boost::asio::ip::tcp;
using beast::error_code;

// Makes an awaited operation store its error in ec instead of throwing it out of the coroutine.
auto redirect(error_code& ec) { return net::redirect_error(net::use_awaitable, ec); }

}  // namespace

struct HttpTestServer::Impl {
  Options options;
  uint16_t port = 0;
  net::io_context ioc;
  tcp::acceptor acceptor{ioc};
  std::thread thread;
#ifndef _WIN32
  std::unique_ptr<net::ssl::context> tls;
#endif
  // Loop thread only: what ends each live connection (and its wait).
  std::map<int, std::function<void()>> closers;
  int nextId = 0;

  mutable std::mutex mu;  // guards the fields below
  std::map<std::string, Answer> answers;
  std::vector<std::string> targets;
  std::vector<std::string> hosts;

  net::awaitable<void> acceptLoop() {
    for (;;) {
      error_code ec;
      tcp::socket s(ioc);
      co_await acceptor.async_accept(s, redirect(ec));
      // Closing the acceptor fails the pending accept, which is how this loop ends at shutdown.
      if (ec) co_return;
      // Sessions run on their own, so a delayed answer doesn't hold up other connections.
      net::co_spawn(ioc, session(std::move(s)), net::detached);
    }
  }

  net::awaitable<void> session(tcp::socket s) {
    // Registered before the first byte, so shutdown ends a connection in
    // any step, the answer's delay included.
    net::steady_timer wait(ioc);
    const int id = nextId++;
    // The closer refers to locals of this coroutine, so its entry has to be erased before the
    // coroutine returns. After a shutdown the map is already empty and the erase does nothing.
    closers[id] = [&s, &wait] {
      error_code ignored;
      wait.cancel();
      s.close(ignored);
    };
#ifndef _WIN32
    if (tls) {
      beast::ssl_stream<tcp::socket&> stream(s, *tls);
      error_code ec;
      co_await stream.async_handshake(net::ssl::stream_base::server, redirect(ec));
      if (!ec) co_await serve(stream, s, wait);
      closers.erase(id);
      co_return;
    }
#endif
    co_await serve(s, s, wait);
    closers.erase(id);
  }

  template <typename Stream>
  net::awaitable<void> serve(Stream& stream, tcp::socket& sock, net::steady_timer& wait) {
    error_code ec;
    beast::flat_buffer buffer;
    http::request<http::string_body> req;
    co_await http::async_read(stream, buffer, req, redirect(ec));
    if (!ec) {
      Answer a;
      // Answer defaults to 200, so the status for an unknown target is set before the lookup.
      a.status = 404;
      {
        // The answer is copied out and the lock released before the next co_await. Holding the
        // mutex across a suspension could block the loop thread on itself when another session
        // needs it.
        std::lock_guard<std::mutex> lock(mu);
        targets.push_back(std::string(req.target()));
        // Pushed together with the target, so equal indexes in both lists mean the same request; a
        // request without Host adds an empty string.
        hosts.push_back(std::string(req[http::field::host]));
        auto it = answers.find(std::string(req.target()));
        if (it != answers.end()) a = it->second;
      }
      if (a.delay > base::Duration::zero()) {
        wait.expires_after(a.delay);
        // A closer cancels this wait, which sets ec and so skips the answer.
        co_await wait.async_wait(redirect(ec));
      }
      if (!ec) {
        // Written by hand, so a test can send any header it likes.
        std::string head = "HTTP/1.1 " + std::to_string(a.status) + " Test\r\nContent-Length: " +
                           std::to_string(a.body.size()) + "\r\nConnection: close\r\n";
        for (const std::string& h : a.headers) head += h + "\r\n";
        head += "\r\n";
        // One buffer: Beast's TLS stream ends a two-buffer write after the
        // first buffer when the whole is too large to coalesce.
        head += a.body;
        co_await net::async_write(stream, net::buffer(head), redirect(ec));
      }
    }
    error_code ignored;
    sock.shutdown(tcp::socket::shutdown_send, ignored);
    // Lets the client read to the end before the socket goes.
    if (!ec) {
      // The timer is used again for the linger, so the same closer can cut that short too.
      wait.expires_after(std::chrono::milliseconds(200));
      co_await wait.async_wait(redirect(ignored));
    }
    sock.close(ignored);
  }
};

HttpTestServer::HttpTestServer(Options options) : impl_(std::make_shared<Impl>()) {
  impl_->options = std::move(options);
  if (!impl_->options.certPem.empty()) {
#ifdef _WIN32
    throw std::runtime_error("https:// test server is Linux only");
#else
    impl_->tls = std::make_unique<net::ssl::context>(net::ssl::context::tls_server);
    impl_->tls->use_certificate_chain(net::buffer(impl_->options.certPem));
    impl_->tls->use_private_key(net::buffer(impl_->options.keyPem), net::ssl::context::pem);
#endif
  }
  // Port 0 lets the system choose a free port, which is read back below before the thread starts;
  // port() therefore needs no lock.
  tcp::endpoint ep(net::ip::make_address("127.0.0.1"), 0);
  impl_->acceptor.open(ep.protocol());
  impl_->acceptor.bind(ep);
  impl_->acceptor.listen();
  impl_->port = impl_->acceptor.local_endpoint().port();
  // Spawned before run() so the io_context has work; otherwise run() would return at once.
  net::co_spawn(impl_->ioc, impl_->acceptLoop(), net::detached);
  impl_->thread = std::thread([impl = impl_] { impl->ioc.run(); });
}

HttpTestServer::~HttpTestServer() {
  net::post(impl_->ioc, [impl = impl_] {
    error_code ignored;
    impl->acceptor.close(ignored);
    // Closing makes the pending operations fail, the sessions finish, and run() returns for lack
    // of work, which lets the join below complete.
    auto list = std::move(impl->closers);
    impl->closers.clear();
    for (auto& [id, close] : list) close();
  });
  impl_->thread.join();
}

void HttpTestServer::answer(const std::string& target, Answer a) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->answers[target] = std::move(a);
}

uint16_t HttpTestServer::port() const { return impl_->port; }

std::string HttpTestServer::origin(const std::string& host) const {
  return std::string(impl_->options.certPem.empty() ? "http" : "https") + "://" + host + ":" + std::to_string(port());
}

std::vector<std::string> HttpTestServer::targets() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->targets;
}

std::vector<std::string> HttpTestServer::hosts() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->hosts;
}

}  // namespace testsupport
