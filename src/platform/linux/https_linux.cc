// GET over Boost.Beast and Asio, TLS through OpenSSL with the default
// verify paths.
//
// Each request runs on a worker thread with its own io_context, and a timer
// there closes the socket when the limit passes, which ends whatever step
// was pending. The name look-up comes first, bounded by the same limit (it
// is abandoned, not waited for, when the limit passes). The caller waits
// for the worker with that limit too; a worker still busy at the limit is
// left to finish on its own; it holds nothing of the caller's.

#include <utility>  // before Asio: Boost 1.74's awaitable.hpp needs it

#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <boost/asio.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <cstdint>
#include <limits>
#include <thread>

#include "base/base64.h"
#include "platform/https.h"
#include "platform/linux/asio_client_linux.h"
#include "platform/linux/name_lookup_linux.h"

namespace platform {
namespace {

namespace net = boost::asio;
namespace ssl = boost::asio::ssl;
namespace beast = boost::beast;
namespace http = boost::beast::http;
using tcp = boost::asio::ip::tcp;
using beast::error_code;

constexpr size_t kHeaderMax = 64 * 1024;

using asio_client::redirect;

// The answer's own failures read as one; the rest as the relay link reads them.
Error networkError(const error_code& ec) {
  if (ec.category() == http::make_error_code(http::error::end_of_stream).category() || ec == net::error::eof ||
      ec == ssl::error::stream_truncated)
    return Error("resposta inválida");
  return asio_client::networkError(ec);
}

// One request and everything it touches; shared by the caller and the
// worker, so either may be the last to let go.
class Exchange {
 public:
  Exchange(HttpsRoute route, const HttpsOptions& options, base::TimePoint deadline)
      : route_(std::move(route)), maxBody_(options.maxBody), deadline_(deadline) {
    if (route_.target.secure()) {
      secure_.emplace(ioc_, tls_);
    } else {
      plain_.emplace(ioc_);
    }
  }

  // On the worker thread: runs the request to its end or to the limit.
  void run(const NameResolver& resolve) {
    if (lookUp(resolve)) exchangeOnce();
    done.close();
  }

  // After done: the answer.
  Result<HttpsResponse> result() {
    if (timedOut_) return Error("tempo esgotado");
    if (failure_) return *failure_;
    return std::move(response_);
  }

  base::Signal done;

 private:
  Error viaProxy(const Error& e) const {
    return route_.proxy ? Error("proxy " + route_.proxy->hostPort(), e) : e;
  }

  bool lookUp(const NameResolver& resolve) {
    const std::string& host = route_.proxy ? route_.proxy->host : route_.target.host;
    const uint16_t port = route_.proxy ? route_.proxy->port : route_.target.port;
    std::optional<Result<Endpoints>> found = lookUpName(resolve, host, port, nullptr, deadline_);
    if (!found) {
      timedOut_ = true;
      return false;
    }
    if (!found->ok()) {
      failure_ = viaProxy(Error("resolver " + host, found->error()));
      return false;
    }
    endpoints_ = std::move(found->value());
    return true;
  }

  void exchangeOnce() {
    timer_.expires_at(deadline_);
    timer_.async_wait([this](error_code ec) {
      if (ec) return;  // cancelled: the request ended in time
      timedOut_ = true;
      dropConnection();
    });
    net::co_spawn(ioc_, steps(), [this](std::exception_ptr e) {
      if (e) failure_ = Error("erro interno");
      timer_.cancel();
    });
    try {
      ioc_.run();
    } catch (...) {
      failure_ = Error("erro interno");
    }
  }

  tcp::socket& socket() {
    return secure_ ? beast::get_lowest_layer(*secure_).socket() : plain_->socket();
  }

  void dropConnection() {
    error_code ignored;
    socket().shutdown(tcp::socket::shutdown_both, ignored);
    socket().close(ignored);
  }

  net::awaitable<void> steps() {
    failure_ = co_await request();
    dropConnection();
  }

  net::awaitable<std::optional<Error>> request() {
    const RelayAddress& target = route_.target;
    const std::optional<ProxyServer>& proxy = route_.proxy;

    error_code ec;
    co_await net::async_connect(socket(), endpoints_, redirect(ec));
    if (ec) co_return viaProxy(networkError(ec));
    if (proxy) {
      if (auto e = co_await asio_client::openTunnel(socket(), target, *proxy)) co_return viaProxy(*e);
    }
    if (secure_) {
      if (auto e = co_await asio_client::tlsHandshake(tls_, *secure_, target.host)) co_return Error("TLS", *e);
      co_return co_await exchange(*secure_);
    }
    co_return co_await exchange(*plain_);
  }

  template <typename Stream>
  net::awaitable<std::optional<Error>> exchange(Stream& stream) {
    error_code ec;
    http::request<http::empty_body> req{http::verb::get, route_.target.path, 11};
    req.set(http::field::host, route_.target.hostHeader());
    req.keep_alive(false);
    co_await http::async_write(stream, req, redirect(ec));
    if (ec) co_return networkError(ec);

    beast::flat_buffer buffer;
    http::response_parser<http::string_body> parser;
    parser.header_limit(kHeaderMax);
    // The body is bounded here, by what is kept, not by the parser, which
    // would refuse a long body outright instead of giving its beginning.
    // (Boost 1.74 compares the length with an unset limit as if it were
    // exceeded, hence the largest value rather than none.)
    parser.body_limit(std::numeric_limits<std::uint64_t>::max());
    co_await http::async_read_header(stream, buffer, parser, redirect(ec));
    if (ec) co_return networkError(ec);
    response_.status = parser.get().result_int();
    std::string& body = parser.get().body();
    while (!parser.is_done() && body.size() < maxBody_) {
      co_await http::async_read_some(stream, buffer, parser, redirect(ec));
      if (ec) co_return networkError(ec);
    }
    response_.cut = body.size() > maxBody_ || !parser.is_done();
    if (body.size() > maxBody_) body.resize(maxBody_);
    response_.body = std::move(body);
    co_return std::nullopt;
  }

  const HttpsRoute route_;
  const size_t maxBody_;
  const base::TimePoint deadline_;
  net::io_context ioc_;
  net::steady_timer timer_{ioc_};
  ssl::context tls_{ssl::context::tls_client};
  std::optional<beast::tcp_stream> plain_;
  std::optional<beast::ssl_stream<beast::tcp_stream>> secure_;
  // Worker thread only until done closes; read by the caller after.
  Endpoints endpoints_;
  bool timedOut_ = false;
  std::optional<Error> failure_;
  HttpsResponse response_;
};

class HttpsClientLinux final : public HttpsClient {
 public:
  explicit HttpsClientLinux(NameResolver resolve) : resolve_(std::move(resolve)) {}

  Result<HttpsResponse> get(const std::string& url, const HttpsOptions& options) override {
    auto route = routeHttps(url, options.proxyEnvironment ? &*options.proxyEnvironment : nullptr);
    if (!route.ok()) return route.error();
    const base::TimePoint deadline = base::Clock::now() + options.limit;
    auto job = std::make_shared<Exchange>(std::move(route.value()), options, deadline);
    std::thread worker([job, resolve = resolve_] { job->run(resolve); });
    if (!job->done.waitUntil(deadline)) {
      // The worker gives up its look-up or its connection at this same
      // limit; nothing waits for it to get there.
      worker.detach();
      return Error("tempo esgotado");
    }
    worker.join();
    return job->result();
  }

 private:
  const NameResolver resolve_;
};

}  // namespace

std::unique_ptr<HttpsClient> makeHttpsClient() { return makeHttpsClientWith(systemLookUp); }

std::unique_ptr<HttpsClient> makeHttpsClientWith(NameResolver resolve) {
  return std::make_unique<HttpsClientLinux>(std::move(resolve));
}

}  // namespace platform
