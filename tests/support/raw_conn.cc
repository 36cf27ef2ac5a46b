/*
 * Drives one TCP connection through blocking calls with time limits, built on asynchronous
 * operations. Connecting, writing and reading all go through Impl::runUntil, which races the
 * operation against a timer on a private io_context. Incoming bytes collect in `received`, from
 * which readAnswer removes one answer at a time, while endsWithin only adds to them. Since the
 * calls share one context and one timer, they must not overlap.
 */
#include "support/raw_conn.h"

#include <utility>  // before Asio: Boost 1.74 misses it in awaitable.hpp

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <thread>

namespace testsupport {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

}  // namespace

struct RawConn::Impl {
  asio::io_context ioc{1};
  tcp::socket socket{ioc};
  asio::steady_timer timer{ioc};
  std::string received;  // arrived and not yet taken by readAnswer
  bool ended = false;    // the peer stopped sending

  // Runs one operation until it completes or the deadline passes (the
  // operation is then cancelled); true when it completed in time.
  template <class Start>
  bool runUntil(base::TimePoint deadline, beast::error_code& ec, size_t& n, Start&& start) {
    bool finished = false;
    ec = asio::error::timed_out;
    n = 0;
    // Whichever finishes first cancels the other: the timer cancels the socket's operation, and
    // the completed operation cancels the timer so that run() need not last until the deadline.
    // Both handlers have run before this method returns, so their references to its locals stay
    // valid.
    timer.expires_at(deadline);
    timer.async_wait([&](const beast::error_code& e) {
      if (!e && !finished) {
        beast::error_code ignored;
        socket.cancel(ignored);
      }
    });
    start([&](const beast::error_code& e, size_t got) {
      finished = true;
      ec = e;
      n = got;
      timer.cancel();
    });
    // A context whose run() has ended for lack of work stays stopped; without restart() the next
    // run() would return at once without doing the operation.
    ioc.restart();
    ioc.run();
    if (!finished) ec = asio::error::timed_out;
    // After a time-out the cancelled operation still calls its handler, with operation_aborted, so
    // `finished` alone does not mean that it completed in time.
    return finished && ec != asio::error::operation_aborted;
  }

  // Reads what arrives next into `received`; false on a time-out. A peer
  // that stopped sending marks `ended`.
  bool receive(base::TimePoint deadline) {
    if (ended) return true;
    char chunk[16384];
    beast::error_code ec;
    size_t n = 0;
    bool inTime = runUntil(deadline, ec, n, [&](auto&& done) {
      socket.async_read_some(asio::buffer(chunk), std::move(done));
    });
    received.append(chunk, n);
    if (!inTime) return false;
    // Any read error counts as the end, a reset as well as an orderly close. The call still
    // returns true, because false is kept for time-outs.
    if (ec) ended = true;
    return true;
  }
};

RawConn::RawConn(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

RawConn::~RawConn() {
  beast::error_code ignored;
  impl_->socket.close(ignored);
}

Result<std::unique_ptr<RawConn>> RawConn::open(const std::string& address, base::Duration limit) {
  size_t colon = address.rfind(':');
  if (colon == std::string::npos) return Error("endereço sem porta: " + address);
  std::string host = address.substr(0, colon);
  if (host.size() >= 2 && host.front() == '[') host = host.substr(1, host.size() - 2);
  auto impl = std::make_unique<Impl>();
  beast::error_code ec;
  tcp::resolver resolver(impl->ioc);
  auto endpoints = resolver.resolve(host, address.substr(colon + 1), ec);
  if (ec || endpoints.empty()) return Error("resolver: " + ec.message());
  // Only the first resolved address is tried; there is no fallback to the next one.
  const tcp::endpoint ep = endpoints.begin()->endpoint();
  size_t n = 0;
  Impl& i = *impl;
  impl->socket.open(ep.protocol(), ec);
  if (ec) return Error("abrir socket: " + ec.message());
  if (!i.runUntil(base::Clock::now() + limit, ec, n, [&](auto&& done) {
        // A connect handler receives no byte count, so this adapter passes 0 to the two-argument
        // callback of runUntil.
        i.socket.async_connect(ep, [done = std::move(done)](const beast::error_code& e) mutable {
          done(e, 0);
        });
      }) ||
      ec) {
    return Error("conectar: " + ec.message());
  }
  return std::unique_ptr<RawConn>(new RawConn(std::move(impl)));
}

Status RawConn::send(std::string_view bytes, base::Duration limit) {
  beast::error_code ec;
  size_t n = 0;
  if (!impl_->runUntil(base::Clock::now() + limit, ec, n, [&](auto&& done) {
        asio::async_write(impl_->socket, asio::buffer(bytes.data(), bytes.size()),
                          std::move(done));
      }) ||
      ec) {
    return Error("enviar: " + ec.message());
  }
  return Status::Ok();
}

Result<HttpAnswer> RawConn::readAnswer(bool head, base::Duration limit) {
  const base::TimePoint deadline = base::Clock::now() + limit;
  for (;;) {
    // What has arrived is parsed afresh each time: answers are small.
    http::response_parser<http::string_body> parser;
    // Without eager the parser would stop after the headers and leave the body unread in this
    // single put().
    parser.eager(true);
    parser.skip(head);
    parser.body_limit(64 << 20);
    beast::error_code ec;
    size_t used = 0;
    if (!impl_->received.empty()) {
      used = parser.put(asio::buffer(impl_->received), ec);
      // An answer without a length ends with the stream.
      if ((!ec || ec == http::error::need_more) && !parser.is_done() && impl_->ended &&
          parser.is_header_done()) {
        parser.put_eof(ec);
      }
    }
    if (parser.is_done()) {
      HttpAnswer a;
      const auto& res = parser.get();
      a.status = static_cast<int>(res.result_int());
      for (const auto& f : res) {
        a.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
      }
      a.body = res.body();
      // Only the parsed bytes go. If 200 bytes hold answers of 120 and 80, the first call removes
      // 120 and the next one finds the other 80 already here.
      impl_->received.erase(0, used);
      return a;
    }
    // need_more only means that the answer is incomplete so far; the loop then reads again. After
    // a time-out the partial bytes stay in `received` for a later call.
    if (ec && ec != http::error::need_more) return Error("resposta inválida: " + ec.message());
    if (impl_->ended) return Error("conexão encerrada antes da resposta");
    if (!impl_->receive(deadline)) return Error("resposta não chegou a tempo");
  }
}

bool RawConn::endsWithin(base::Duration limit) {
  const base::TimePoint deadline = base::Clock::now() + limit;
  // Arriving data does not end the wait, so this keeps reading until the end is seen, all against
  // the one deadline.
  while (!impl_->ended) {
    if (!impl_->receive(deadline)) return false;
  }
  return true;
}

bool RawConn::cutWhileSending(base::Duration limit, base::Duration step) {
  const base::TimePoint deadline = base::Clock::now() + limit;
  // One write is not enough: the first byte sent after the peer closes is usually accepted
  // locally, and only the reset it provokes makes a later write fail.
  while (base::Clock::now() < deadline) {
    if (!send("x", step * 10).ok()) return true;
    std::this_thread::sleep_for(step);
  }
  return false;
}

}  // namespace testsupport
