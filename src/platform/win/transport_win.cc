// The relay link on Windows: the WinHTTP WebSocket API, which brings TLS
// with the Windows certificate store.
//
// The request and the WebSocket run in asynchronous mode
// (winhttp_request_win.h): every call only starts an operation, and the
// calling thread waits for its completion with its own deadline, the stop
// signal, or close(). A limit that passes closes the handles, which
// cancels what is pending.

#include <windows.h>
#include <winhttp.h>

#include <mutex>

#include "platform/proxy.h"
#include "platform/relay_address.h"
#include "platform/transport.h"
#include "platform/win/winhttp_errors_win.h"
#include "platform/win/winhttp_request_win.h"

namespace platform {
namespace {

using winhttp::Pending;

const char kClosed[] = "conexão fechada";
const char kPeerClosed[] = "conexão encerrada pelo servidor";

class WinHttpLink final : public Connection {
 public:
  // A dropped link reads as the relay having ended it.
  explicit WinHttpLink(const DialOptions& options) : options_(options), request_(kPeerClosed) {}

  ~WinHttpLink() override { close(); }

  Status dial(const RelayAddress& target, const std::optional<ProxyServer>& proxy, const base::Signal* stop) {
    const base::TimePoint deadline = base::Clock::now() + options_.handshakeLimit;
    if (stop) stop->addWaker(core().waker);
    Status st = handshake(target, proxy, stop, deadline);
    if (stop) stop->removeWaker(core().waker);
    if (!st.ok()) fail(st.error());
    if (auto r = downReason()) return *r;
    return st;
  }

  Result<Frame> read(base::TimePoint deadline) override {
    Frame frame;
    for (;;) {
      DWORD err = NO_ERROR;
      if (!request_.withWebSocket([&](HINTERNET ws) {
            lockedStart(core().rx);
            err = WinHttpWebSocketReceive(ws, core().rxBuf.data(), winhttp::kReadChunk, nullptr, nullptr);
          }))
        return downReasonOr(kClosed);
      if (err != NO_ERROR) return failWith(linkError("WinHttpWebSocketReceive", err, "ler do servidor"));
      Pending p;
      if (!request_.wait(core().rx, deadline, nullptr, p)) return failWith(Error("tempo esgotado na leitura"));
      if (auto r = downReason()) return *r;
      if (p.error != NO_ERROR) return failWith(linkError("WinHttpWebSocketReceive", p.error, "ler do servidor"));
      if (p.type == WINHTTP_WEB_SOCKET_CLOSE_BUFFER_TYPE) return failWith(Error(kPeerClosed));
      if (frame.data.size() + p.bytes > options_.maxMessage) return failWith(Error("mensagem grande demais"));
      frame.data.append(core().rxBuf.data(), p.bytes);  // the buffer is free again: no receive is pending
      if (p.type == WINHTTP_WEB_SOCKET_BINARY_MESSAGE_BUFFER_TYPE) {
        frame.kind = Kind::kBinary;
        return frame;
      }
      if (p.type == WINHTTP_WEB_SOCKET_UTF8_MESSAGE_BUFFER_TYPE) {
        frame.kind = Kind::kText;
        return frame;
      }
      // A fragment: more of the message follows.
    }
  }

  Status write(Kind kind, std::string_view data) override {
    const base::TimePoint deadline = base::Clock::now() + options_.writeLimit;
    // WinHTTP takes one send at a time: writers take turns in the order
    // they came, each within its own limit.
    {
      std::unique_lock<std::mutex> lock(core().waker->mu);
      const uint64_t ticket = nextTicket_++;
      if (!core().waker->cv.wait_until(lock, deadline, [&] { return reason_ || serving_ == ticket; })) {
        lock.unlock();
        return failWith(Error("tempo esgotado no envio"));
      }
      if (reason_) return *reason_;
    }
    Status st = sendNow(kind, data, deadline);
    {
      std::lock_guard<std::mutex> lock(core().waker->mu);
      ++serving_;
    }
    core().waker->cv.notify_all();
    return st;
  }

  void close() override { fail(Error(kClosed)); }

 private:
  winhttp::Core& core() { return request_.core(); }

  Status sendNow(Kind kind, std::string_view data, base::TimePoint deadline) {
    auto type = kind == Kind::kText ? WINHTTP_WEB_SOCKET_UTF8_MESSAGE_BUFFER_TYPE
                                    : WINHTTP_WEB_SOCKET_BINARY_MESSAGE_BUFFER_TYPE;
    DWORD err = NO_ERROR;
    if (!request_.withWebSocket([&](HINTERNET ws) {
          {
            // WinHTTP reads the bytes until the send completes, which may be
            // after this call has given up: they are copied into the Core.
            std::lock_guard<std::mutex> lock(core().waker->mu);
            core().txBuf.assign(data);
            core().tx.start();
          }
          err = WinHttpWebSocketSend(ws, type, core().txBuf.data(), static_cast<DWORD>(core().txBuf.size()));
        }))
      return downReasonOr(kClosed);
    if (err != NO_ERROR) return failWith(linkError("WinHttpWebSocketSend", err, "enviar ao servidor"));
    Pending p;
    if (!request_.wait(core().tx, deadline, nullptr, p)) return failWith(Error("tempo esgotado no envio"));
    if (auto r = downReason()) return *r;
    if (p.error != NO_ERROR) return failWith(linkError("WinHttpWebSocketSend", p.error, "enviar ao servidor"));
    return {};
  }

  void lockedStart(Pending& p) {
    std::lock_guard<std::mutex> lock(core().waker->mu);
    p.start();
  }

  std::optional<Error> downReason() {
    std::lock_guard<std::mutex> lock(core().waker->mu);
    return reason_;
  }
  Error downReasonOr(const char* text) { return downReason().value_or(Error(text)); }

  // Marks the link down for `reason` (the first one wins) and closes the
  // handles: WinHTTP cancels what is pending, and waiters wake at once.
  void fail(const Error& reason) {
    {
      std::lock_guard<std::mutex> lock(core().waker->mu);
      if (reason_) return;
      reason_ = reason;
    }
    core().waker->cv.notify_all();
    request_.close();
  }
  Error failWith(const Error& e) {
    fail(e);
    return downReasonOr(kClosed);
  }

  Error linkError(const char* call, DWORD err, const char* step) {
    if (auto r = downReason()) return *r;
    // On an open WebSocket, Wine reports the peer's end of the TCP stream
    // as an invalid response.
    if (err == ERROR_WINHTTP_INVALID_SERVER_RESPONSE) return Error(kPeerClosed);
    Error e = describeWinHttpError(call, err, kPeerClosed);
    if (e.message() == kPeerClosed) return e;
    return Error(step, e);
  }

  // The opening handshake. Time limits are enforced here, not by WinHTTP,
  // whose receive limit would also end a WebSocket that is merely quiet.
  Status handshake(const RelayAddress& target, const std::optional<ProxyServer>& proxy, const base::Signal* stop,
                   base::TimePoint deadline) {
    if (Status st = request_.open(target, proxy, /*winhttpTimeoutMs=*/0, /*webSocket=*/true); !st.ok()) return st;
    Result<int> status = request_.exchange(deadline, stop);
    if (!status.ok()) return status.error();
    if (*status != HTTP_STATUS_SWITCH_PROTOCOLS)
      return Error("handshake WebSocket", Error("resposta HTTP " + std::to_string(*status)));
    return request_.upgrade();
  }

  const DialOptions options_;
  winhttp::Request request_;
  // Guarded by core().waker->mu: why the link ended (set once), and the
  // turns of writers.
  std::optional<Error> reason_;
  uint64_t nextTicket_ = 0;
  uint64_t serving_ = 0;
};

class TransportWin final : public Transport {
 public:
  Result<std::unique_ptr<Connection>> dial(const RelayAddress& target, const DialOptions& options,
                                           const base::Signal* stop) override {
    auto proxy = routeDial(target, options.proxyEnvironment ? &*options.proxyEnvironment : nullptr);
    if (!proxy.ok()) return proxy.error();
    auto link = std::make_unique<WinHttpLink>(options);
    Status st = link->dial(target, *proxy, stop);
    if (!st.ok()) return Error(kDialContext, st.error());
    return std::unique_ptr<Connection>(std::move(link));
  }
};

}  // namespace

std::unique_ptr<Transport> makeTransport() { return std::make_unique<TransportWin>(); }

}  // namespace platform
