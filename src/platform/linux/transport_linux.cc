// The relay link on Linux: Boost.Beast WebSocket over Asio, TLS through
// OpenSSL with the system's trusted certificates.
//
// A Beast stream is not thread-safe, so each connection owns an io_context
// with one thread, and every operation on the stream runs there. The
// blocking calls of Connection post to that thread and wait for the result
// with their own deadline; a deadline that passes closes the socket, which
// ends whatever was pending. Deadlines never live on the stream itself
// (tcp_stream::expires_after would carry a write's limit over to the next
// read).

#include <utility>  // before Asio: Boost 1.74's awaitable.hpp needs it

#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <boost/asio.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <deque>
#include <mutex>
#include <thread>
#include <type_traits>

#include "base/base64.h"
#include "platform/proxy.h"
#include "platform/relay_address.h"
#include "platform/transport.h"
#include "platform/linux/asio_client_linux.h"
#include "platform/linux/name_lookup_linux.h"

namespace platform {
namespace {

namespace net = boost::asio;
namespace ssl = boost::asio::ssl;
namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
using tcp = boost::asio::ip::tcp;
using beast::error_code;

constexpr size_t kReadChunk = 64 * 1024;

const char kClosed[] = "conexão fechada";
const char kPeerClosed[] = "conexão encerrada pelo servidor";

using asio_client::redirect;

using asio_client::networkError;

// A failure on the way to the proxy names the proxy.
Error viaProxy(const std::optional<ProxyServer>& proxy, const Error& e) {
  return proxy ? Error("proxy " + proxy->hostPort(), e) : e;
}

bool isPeerGone(const error_code& ec) {
  return ec == websocket::error::closed || ec == net::error::eof || ec == net::error::connection_reset ||
         ec == net::error::broken_pipe || ec == ssl::error::stream_truncated;
}

struct ReadOp {
  base::Signal done;
  Connection::Frame frame;
  std::optional<Error> error;
};

struct WriteOp {
  Connection::Kind kind;
  std::string_view data;  // the caller's bytes; write() waits until done
  base::Signal done;
  Status status;
};

template <bool kTls>
class WsLink final : public Connection {
  using Next = std::conditional_t<kTls, beast::ssl_stream<beast::tcp_stream>, beast::tcp_stream>;

 public:
  explicit WsLink(const DialOptions& options) : options_(options), work_(net::make_work_guard(ioc_)) {
    if constexpr (kTls) {
      tls_ = std::make_unique<ssl::context>(ssl::context::tls_client);
      ws_.emplace(ioc_, *tls_);
    } else {
      ws_.emplace(ioc_);
    }
    thread_ = std::thread([this] { runLoop(); });
  }

  ~WsLink() override {
    close();
    work_.reset();
    thread_.join();
  }

  // Looks the name up on the caller's behalf, then runs the rest of the
  // opening on the link's thread; the caller waits for it, for `stop` or
  // for the handshake limit, which covers the look-up too.
  Status dial(const RelayAddress& target, const std::optional<ProxyServer>& proxy, const NameResolver& resolve,
              const base::Signal* stop) {
    const base::TimePoint deadline = base::Clock::now() + options_.handshakeLimit;
    const std::string& host = proxy ? proxy->host : target.host;
    const uint16_t port = proxy ? proxy->port : target.port;
    std::optional<Result<Endpoints>> found = lookUpName(resolve, host, port, stop, deadline);
    if (!found) return giveUp(stop != nullptr && stop->closed() ? "cancelado" : "tempo esgotado");
    if (!found->ok()) {
      Error e = viaProxy(proxy, Error("resolver " + host, found->error()));
      fail(e);
      return e;
    }
    net::co_spawn(ioc_, dialSteps(target, proxy, std::move(found->value())), [this](std::exception_ptr e) {
      if (e && !dialError_) dialError_ = Error("erro interno");
      dialDone_.close();
    });
    int which = base::waitAny({&dialDone_, stop}, deadline);
    if (which != 0) {
      Status reason = giveUp(which == 1 ? "cancelado" : "tempo esgotado");
      dialDone_.wait();  // closing the socket ends every step at once
      return reason;
    }
    if (dialError_) return *dialError_;
    return {};
  }

  Result<Frame> read(base::TimePoint deadline) override {
    if (auto r = downReason()) return *r;
    auto op = std::make_shared<ReadOp>();
    net::post(ioc_, [this, op] { startRead(op); });
    if (!op->done.waitUntil(deadline)) {
      Error e("tempo esgotado na leitura");
      fail(e);
      op->done.wait();
      return e;
    }
    if (op->error) return *op->error;
    return std::move(op->frame);
  }

  Status write(Kind kind, std::string_view data) override {
    if (auto r = downReason()) return *r;
    auto op = std::make_shared<WriteOp>();
    op->kind = kind;
    op->data = data;
    net::post(ioc_, [this, op] { enqueueWrite(op); });
    if (!op->done.waitFor(options_.writeLimit)) {
      Error e("tempo esgotado no envio");
      fail(e);
      op->done.wait();  // the bytes are the caller's: wait until Beast lets go
      return e;
    }
    return op->status;
  }

  void close() override { fail(Error(kClosed)); }

 private:
  void runLoop() {
    for (;;) {
      try {
        ioc_.run();
        return;
      } catch (...) {
        // A handler threw (out of memory); the link is unusable.
        fail(Error("erro interno"));
      }
    }
  }

  Error giveUp(const char* why) {
    Error reason(why);
    fail(reason);
    return reason;
  }

  std::optional<Error> downReason() {
    std::lock_guard<std::mutex> lock(mu_);
    return reason_;
  }

  // Ends the link for `reason` (the first reason wins) from any thread.
  void fail(const Error& reason) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (reason_) return;
      reason_ = reason;
    }
    net::post(ioc_, [this] { closeSocket(); });
  }

  // On the link's thread. Drops the TCP connection without a closing
  // handshake; pending operations complete with an error.
  void closeSocket() {
    error_code ignored;
    beast::get_lowest_layer(*ws_).socket().shutdown(tcp::socket::shutdown_both, ignored);
    beast::get_lowest_layer(*ws_).socket().close(ignored);
  }

  // The error for a failed operation: the reason the link was ended on our
  // side if there is one, else what the network said.
  Error linkError(const error_code& ec, const char* step) {
    if (auto r = downReason()) return *r;
    if (peerClosed_ || isPeerGone(ec)) return Error(kPeerClosed);
    return Error(step, networkError(ec));
  }

  // ---- dial ----

  net::awaitable<void> dialSteps(RelayAddress target, std::optional<ProxyServer> proxy, Endpoints endpoints) {
    dialError_ = co_await runDial(target, proxy, endpoints);
    if (dialError_) {
      if (auto r = downReason()) dialError_ = r;
      fail(*dialError_);
    }
  }

  net::awaitable<std::optional<Error>> runDial(const RelayAddress& target, const std::optional<ProxyServer>& proxy,
                                               const Endpoints& endpoints) {
    error_code ec;
    auto prefix = [&](Error e) { return viaProxy(proxy, e); };

    co_await beast::get_lowest_layer(*ws_).async_connect(endpoints, redirect(ec));
    if (ec) co_return prefix(networkError(ec));
    beast::get_lowest_layer(*ws_).socket().set_option(tcp::no_delay(true), ec);

    if (proxy) {
      auto& sock = beast::get_lowest_layer(*ws_);
      if (auto e = co_await asio_client::openTunnel(sock, target, *proxy)) co_return prefix(*e);
    }
    if constexpr (kTls) {
      auto& stream = ws_->next_layer();
      if (auto e = co_await asio_client::tlsHandshake(*tls_, stream, target.host)) co_return Error("TLS", *e);
    }

    websocket::response_type response;
    ws_->set_option(websocket::stream_base::timeout{
        websocket::stream_base::none(), websocket::stream_base::none(), false});
    co_await ws_->async_handshake(response, target.hostHeader(), target.path, redirect(ec));
    if (ec == websocket::error::upgrade_declined)
      co_return Error("handshake WebSocket", Error("resposta HTTP " + std::to_string(response.result_int())));
    if (ec) co_return Error("handshake WebSocket", networkError(ec));

    // The size bound is counted here (readMore), so that an oversized
    // message ends the link at once instead of in Beast's closing
    // handshake, which would wait for the peer.
    ws_->read_message_max(0);
    ws_->auto_fragment(false);
    ws_->control_callback([this](websocket::frame_type kind, beast::string_view) {
      // A close frame ends the link here, without answering it.
      if (kind == websocket::frame_type::close) {
        peerClosed_ = true;
        error_code ignored;
        beast::get_lowest_layer(*ws_).socket().close(ignored);
      }
    });
    co_return std::nullopt;
  }

  // ---- read ----

  void startRead(const std::shared_ptr<ReadOp>& op) {
    if (auto r = downReason()) return finishRead(op, *r);
    readMore(op);
  }

  void readMore(const std::shared_ptr<ReadOp>& op) {
    std::string& data = op->frame.data;
    size_t have = data.size();
    size_t room = std::min(kReadChunk, options_.maxMessage + 1 - have);
    data.resize(have + room);
    ws_->async_read_some(net::buffer(data.data() + have, room), [this, op, have](error_code ec, size_t n) {
      std::string& d = op->frame.data;
      d.resize(have + n);
      if (ec) return finishRead(op, linkError(ec, "ler do servidor"));
      if (d.size() > options_.maxMessage) {
        Error e("mensagem grande demais");
        fail(e);
        return finishRead(op, downReason().value_or(e));
      }
      if (!ws_->is_message_done()) return readMore(op);
      op->frame.kind = ws_->got_text() ? Kind::kText : Kind::kBinary;
      op->done.close();
    });
  }

  void finishRead(const std::shared_ptr<ReadOp>& op, const Error& e) {
    op->frame.data.clear();
    op->error = e;
    if (!downReason()) fail(e);
    op->done.close();
  }

  // ---- write ----

  // Beast allows one write at a time; writers from several threads queue
  // here, on the link's thread.
  void enqueueWrite(const std::shared_ptr<WriteOp>& op) {
    if (auto r = downReason()) {
      op->status = *r;
      op->done.close();
      return;
    }
    writes_.push_back(op);
    if (writes_.size() == 1) startWrite();
  }

  void startWrite() {
    const std::shared_ptr<WriteOp>& op = writes_.front();
    ws_->text(op->kind == Kind::kText);
    ws_->async_write(net::buffer(op->data.data(), op->data.size()), [this](error_code ec, size_t) {
      std::shared_ptr<WriteOp> op = writes_.front();
      writes_.pop_front();
      if (ec) {
        Error e = linkError(ec, "enviar ao servidor");
        fail(e);
        op->status = e;
        op->done.close();
        for (auto& rest : writes_) {
          rest->status = e;
          rest->done.close();
        }
        writes_.clear();
        return;
      }
      op->done.close();
      if (!writes_.empty()) startWrite();
    });
  }

  const DialOptions options_;
  net::io_context ioc_;
  net::executor_work_guard<net::io_context::executor_type> work_;
  std::unique_ptr<ssl::context> tls_;
  std::optional<websocket::stream<Next>> ws_;
  std::deque<std::shared_ptr<WriteOp>> writes_;  // link thread only
  bool peerClosed_ = false;                      // link thread only

  base::Signal dialDone_;
  std::optional<Error> dialError_;  // written before dialDone_ closes

  std::mutex mu_;
  std::optional<Error> reason_;  // why the link ended on our side; guarded by mu_

  std::thread thread_;  // last: starts after every member above exists
};

class TransportLinux final : public Transport {
 public:
  explicit TransportLinux(NameResolver resolve) : resolve_(std::move(resolve)) {}

  Result<std::unique_ptr<Connection>> dial(const RelayAddress& target, const DialOptions& options,
                                           const base::Signal* stop) override {
    auto proxy = routeDial(target, options.proxyEnvironment ? &*options.proxyEnvironment : nullptr);
    if (!proxy.ok()) return proxy.error();
    if (target.secure()) return open<true>(target, *proxy, options, stop);
    return open<false>(target, *proxy, options, stop);
  }

 private:
  template <bool kTls>
  Result<std::unique_ptr<Connection>> open(const RelayAddress& target, const std::optional<ProxyServer>& proxy,
                                           const DialOptions& options, const base::Signal* stop) {
    auto link = std::make_unique<WsLink<kTls>>(options);
    Status st = link->dial(target, proxy, resolve_, stop);
    if (!st.ok()) return Error(kDialContext, st.error());
    return std::unique_ptr<Connection>(std::move(link));
  }

  const NameResolver resolve_;
};

}  // namespace

std::unique_ptr<Transport> makeTransport() { return makeTransportWith(systemLookUp); }

std::unique_ptr<Transport> makeTransportWith(NameResolver resolve) {
  return std::make_unique<TransportLinux>(std::move(resolve));
}

}  // namespace platform
