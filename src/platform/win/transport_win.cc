// The relay link on Windows: the WinHTTP WebSocket API, which brings TLS
// with the Windows certificate store.
//
// WinHTTP runs in asynchronous mode. Its calls take no deadline and, in
// synchronous mode, closing a handle does not end a call blocked on it
// (Wine's receive then waits for the peer), so every call here only starts
// an operation; its completion arrives in statusCallback, and the calling
// thread waits for it with its own deadline, the stop signal, or close().
// A limit that passes closes the handles, which cancels what is pending.
//
// Completions can arrive after the Connection is gone, so the state they
// touch (Core, with the buffers WinHTTP reads and writes) is reference
// counted: one reference for the Connection and one for each handle that
// still has its HANDLE_CLOSING notice to come.

#include <windows.h>
#include <winhttp.h>

#include <mutex>

#include "base/log.h"
#include "base/utf8.h"
#include "platform/proxy.h"
#include "platform/relay_address.h"
#include "platform/transport.h"
#include "platform/win/winhttp_errors_win.h"

namespace platform {
namespace {

constexpr DWORD kReadChunk = 64 * 1024;

const char kClosed[] = "conexão fechada";
const char kPeerClosed[] = "conexão encerrada pelo servidor";

// A dropped link reads as the relay having ended it.
Error winhttpError(const char* call, DWORD code) { return describeWinHttpError(call, code, kPeerClosed); }

// One asynchronous operation: started by a caller, finished by the callback.
struct Pending {
  bool done = false;
  DWORD error = NO_ERROR;
  DWORD bytes = 0;
  WINHTTP_WEB_SOCKET_BUFFER_TYPE type = WINHTTP_WEB_SOCKET_BINARY_MESSAGE_BUFFER_TYPE;

  void start() { *this = Pending{}; }
};

struct Core {
  // The waker's lock guards every field; a stop signal rings its bell too.
  std::shared_ptr<base::Signal::Waker> waker = std::make_shared<base::Signal::Waker>();
  int refs = 1;
  HINTERNET request = nullptr;  // values only, to tell callbacks apart
  HINTERNET ws = nullptr;
  Pending step;  // the handshake's current call
  Pending rx;
  Pending tx;
  DWORD certFlags = 0;
  std::optional<Error> reason;  // set once: why the link ended
  std::string rxBuf = std::string(kReadChunk, '\0');
  std::string txBuf;

  void addRef() {
    std::lock_guard<std::mutex> lock(waker->mu);
    ++refs;
  }
  void release() {
    bool last;
    {
      std::lock_guard<std::mutex> lock(waker->mu);
      last = --refs == 0;
    }
    if (last) delete this;
  }
  void finish(Pending& p, DWORD error, DWORD bytes = 0,
              WINHTTP_WEB_SOCKET_BUFFER_TYPE type = WINHTTP_WEB_SOCKET_BINARY_MESSAGE_BUFFER_TYPE) {
    {
      std::lock_guard<std::mutex> lock(waker->mu);
      p.done = true;
      p.error = error;
      p.bytes = bytes;
      p.type = type;
    }
    waker->cv.notify_all();
  }
};

void CALLBACK statusCallback(HINTERNET handle, DWORD_PTR context, DWORD status, LPVOID info, DWORD) {
  Core* core = reinterpret_cast<Core*>(context);
  if (!core) return;
  switch (status) {
    case WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE:
    case WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE:
      core->finish(core->step, NO_ERROR);
      break;
    case WINHTTP_CALLBACK_STATUS_SECURE_FAILURE: {
      std::lock_guard<std::mutex> lock(core->waker->mu);
      core->certFlags = *static_cast<DWORD*>(info);
      break;
    }
    case WINHTTP_CALLBACK_STATUS_READ_COMPLETE: {
      auto* st = static_cast<WINHTTP_WEB_SOCKET_STATUS*>(info);
      core->finish(core->rx, NO_ERROR, st->dwBytesTransferred, st->eBufferType);
      break;
    }
    case WINHTTP_CALLBACK_STATUS_WRITE_COMPLETE:
      core->finish(core->tx, NO_ERROR);
      break;
    case WINHTTP_CALLBACK_STATUS_REQUEST_ERROR: {
      bool onSocket;
      {
        std::lock_guard<std::mutex> lock(core->waker->mu);
        onSocket = handle == core->ws && core->ws != nullptr;
      }
      if (!onSocket) {
        core->finish(core->step, static_cast<WINHTTP_ASYNC_RESULT*>(info)->dwError);
        break;
      }
      auto* r = static_cast<WINHTTP_WEB_SOCKET_ASYNC_RESULT*>(info);
      DWORD err = r->AsyncResult.dwError ? r->AsyncResult.dwError : ERROR_WINHTTP_CONNECTION_ERROR;
      if (r->Operation == WINHTTP_WEB_SOCKET_SEND_OPERATION)
        core->finish(core->tx, err);
      else if (r->Operation == WINHTTP_WEB_SOCKET_RECEIVE_OPERATION)
        core->finish(core->rx, err);
      break;
    }
    case WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING:
      core->release();
      break;
    default:
      break;
  }
}

class WinHttpLink final : public Connection {
 public:
  explicit WinHttpLink(const DialOptions& options) : options_(options), core_(new Core) {}

  ~WinHttpLink() override {
    close();
    core_->release();
  }

  Status dial(const RelayAddress& target, const std::optional<ProxyServer>& proxy, const base::Signal* stop) {
    const base::TimePoint deadline = base::Clock::now() + options_.handshakeLimit;
    if (stop) stop->addWaker(core_->waker);
    Status st = handshake(target, proxy, stop, deadline);
    if (stop) stop->removeWaker(core_->waker);
    if (!st.ok()) fail(st.error());
    if (auto r = downReason()) return *r;
    return st;
  }

  Result<Frame> read(base::TimePoint deadline) override {
    Frame frame;
    for (;;) {
      DWORD err;
      {
        std::lock_guard<std::mutex> calls(callMu_);
        if (!ws_) return downReasonOr(kClosed);
        lockedStart(core_->rx);
        err = WinHttpWebSocketReceive(ws_, core_->rxBuf.data(), kReadChunk, nullptr, nullptr);
      }
      if (err != NO_ERROR) return failWith(linkError("WinHttpWebSocketReceive", err, "ler do servidor"));
      Pending p;
      if (!waitFor(core_->rx, deadline, p)) return failWith(Error("tempo esgotado na leitura"));
      if (auto r = downReason()) return *r;
      if (p.error != NO_ERROR) return failWith(linkError("WinHttpWebSocketReceive", p.error, "ler do servidor"));
      if (p.type == WINHTTP_WEB_SOCKET_CLOSE_BUFFER_TYPE) return failWith(Error(kPeerClosed));
      if (frame.data.size() + p.bytes > options_.maxMessage) return failWith(Error("mensagem grande demais"));
      frame.data.append(core_->rxBuf.data(), p.bytes);  // the buffer is free again: no receive is pending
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
      std::unique_lock<std::mutex> lock(core_->waker->mu);
      const uint64_t ticket = nextTicket_++;
      if (!core_->waker->cv.wait_until(lock, deadline, [&] { return core_->reason || serving_ == ticket; })) {
        lock.unlock();
        return failWith(Error("tempo esgotado no envio"));
      }
      if (core_->reason) return *core_->reason;
    }
    Status st = sendNow(kind, data, deadline);
    {
      std::lock_guard<std::mutex> lock(core_->waker->mu);
      ++serving_;
    }
    core_->waker->cv.notify_all();
    return st;
  }

  void close() override { fail(Error(kClosed)); }

 private:
  Status sendNow(Kind kind, std::string_view data, base::TimePoint deadline) {
    auto type = kind == Kind::kText ? WINHTTP_WEB_SOCKET_UTF8_MESSAGE_BUFFER_TYPE
                                    : WINHTTP_WEB_SOCKET_BINARY_MESSAGE_BUFFER_TYPE;
    DWORD err;
    {
      std::lock_guard<std::mutex> calls(callMu_);
      if (!ws_) return downReasonOr(kClosed);
      {
        // WinHTTP reads the bytes until the send completes, which may be
        // after this call has given up: they are copied into the Core.
        std::lock_guard<std::mutex> lock(core_->waker->mu);
        core_->txBuf.assign(data);
        core_->tx.start();
      }
      err = WinHttpWebSocketSend(ws_, type, core_->txBuf.data(), static_cast<DWORD>(core_->txBuf.size()));
    }
    if (err != NO_ERROR) return failWith(linkError("WinHttpWebSocketSend", err, "enviar ao servidor"));
    Pending p;
    if (!waitFor(core_->tx, deadline, p)) return failWith(Error("tempo esgotado no envio"));
    if (auto r = downReason()) return *r;
    if (p.error != NO_ERROR) return failWith(linkError("WinHttpWebSocketSend", p.error, "enviar ao servidor"));
    return {};
  }

  void lockedStart(Pending& p) {
    std::lock_guard<std::mutex> lock(core_->waker->mu);
    p.start();
  }

  // Waits for `p` to finish, the link to go down, or `stop` to close.
  // False when the deadline passed first.
  bool waitFor(Pending& p, base::TimePoint deadline, Pending& out, const base::Signal* stop = nullptr) {
    std::unique_lock<std::mutex> lock(core_->waker->mu);
    auto ready = [&] { return p.done || core_->reason || (stop && stop->closed()); };
    if (deadline == base::kForever)
      core_->waker->cv.wait(lock, ready);
    else if (!core_->waker->cv.wait_until(lock, deadline, ready))
      return false;
    out = p;
    return true;
  }

  std::optional<Error> downReason() {
    std::lock_guard<std::mutex> lock(core_->waker->mu);
    return core_->reason;
  }
  Error downReasonOr(const char* text) { return downReason().value_or(Error(text)); }

  // Marks the link down for `reason` (the first one wins) and closes the
  // handles: WinHTTP cancels what is pending, and waiters wake at once.
  void fail(const Error& reason) {
    {
      std::lock_guard<std::mutex> lock(core_->waker->mu);
      if (core_->reason) return;
      core_->reason = reason;
    }
    core_->waker->cv.notify_all();
    std::lock_guard<std::mutex> calls(callMu_);
    for (HINTERNET* h : {&ws_, &request_, &connect_, &session_}) {
      if (*h) WinHttpCloseHandle(*h);
      *h = nullptr;
    }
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
    Error e = winhttpError(call, err);
    if (e.message() == kPeerClosed) return e;
    return Error(step, e);
  }

  // ---- opening handshake ----

  Status handshake(const RelayAddress& target, const std::optional<ProxyServer>& proxy, const base::Signal* stop,
                   base::TimePoint deadline) {
    std::wstring proxyName = proxy ? base::widen(proxy->hostPort()) : std::wstring();
    std::lock_guard<std::mutex> calls(callMu_);
    session_ = WinHttpOpen(nullptr, proxy ? WINHTTP_ACCESS_TYPE_NAMED_PROXY : WINHTTP_ACCESS_TYPE_NO_PROXY,
                           proxy ? proxyName.c_str() : WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS,
                           WINHTTP_FLAG_ASYNC);
    if (!session_) return winhttpError("WinHttpOpen", GetLastError());
    // Time limits are enforced here, not by WinHTTP (whose receive limit
    // would also end a WebSocket that is merely quiet).
    WinHttpSetTimeouts(session_, 0, 0, 0, 0);
    if (WinHttpSetStatusCallback(session_, statusCallback,
                                 WINHTTP_CALLBACK_FLAG_ALL_COMPLETIONS | WINHTTP_CALLBACK_FLAG_HANDLES |
                                     WINHTTP_CALLBACK_FLAG_SECURE_FAILURE,
                                 0) == WINHTTP_INVALID_STATUS_CALLBACK)
      return winhttpError("WinHttpSetStatusCallback", GetLastError());
    connect_ = WinHttpConnect(session_, base::widen(target.host).c_str(), target.port, 0);
    if (!connect_) return winhttpError("WinHttpConnect", GetLastError());
    request_ = WinHttpOpenRequest(connect_, L"GET", base::widen(target.path).c_str(), nullptr, WINHTTP_NO_REFERER,
                                  WINHTTP_DEFAULT_ACCEPT_TYPES, target.secure() ? WINHTTP_FLAG_SECURE : 0);
    if (!request_) return winhttpError("WinHttpOpenRequest", GetLastError());
    DWORD_PTR context = reinterpret_cast<DWORD_PTR>(core_);
    core_->addRef();  // for the request handle's HANDLE_CLOSING
    if (!WinHttpSetOption(request_, WINHTTP_OPTION_CONTEXT_VALUE, &context, sizeof(context))) {
      core_->release();
      return winhttpError("WINHTTP_OPTION_CONTEXT_VALUE", GetLastError());
    }
    {
      std::lock_guard<std::mutex> lock(core_->waker->mu);
      core_->request = request_;
    }
    DWORD never = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
    WinHttpSetOption(request_, WINHTTP_OPTION_REDIRECT_POLICY, &never, sizeof(never));
    if (!WinHttpSetOption(request_, WINHTTP_OPTION_UPGRADE_TO_WEB_SOCKET, nullptr, 0))
      return winhttpError("WINHTTP_OPTION_UPGRADE_TO_WEB_SOCKET", GetLastError());

    DWORD status = 0;
    for (int attempt = 0;; ++attempt) {
      if (auto e = step(stop, deadline, proxy, "WinHttpSendRequest", [&] {
            return WinHttpSendRequest(request_, WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0, 0);
          }))
        return *e;
      if (auto e = step(stop, deadline, proxy, "WinHttpReceiveResponse",
                        [&] { return WinHttpReceiveResponse(request_, nullptr); }))
        return *e;
      DWORD size = sizeof(status);
      if (!WinHttpQueryHeaders(request_, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                               WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX))
        return winhttpError("WinHttpQueryHeaders", GetLastError());
      // A proxy that asks for credentials gets those of its address, once,
      // as Basic credentials.
      if (status != HTTP_STATUS_PROXY_AUTH_REQ || attempt > 0 || !proxy || !proxy->user) break;
      std::wstring user = base::widen(*proxy->user);
      std::wstring password = base::widen(proxy->password);
      if (!WinHttpSetCredentials(request_, WINHTTP_AUTH_TARGET_PROXY, WINHTTP_AUTH_SCHEME_BASIC, user.c_str(),
                                 password.c_str(), nullptr))
        break;
    }
    if (status != HTTP_STATUS_SWITCH_PROTOCOLS)
      return Error("handshake WebSocket", Error("resposta HTTP " + std::to_string(status)));
    core_->addRef();  // for the WebSocket handle's HANDLE_CLOSING
    HINTERNET ws = WinHttpWebSocketCompleteUpgrade(request_, context);
    if (!ws) {
      core_->release();
      return winhttpError("WinHttpWebSocketCompleteUpgrade", GetLastError());
    }
    ws_ = ws;
    {
      std::lock_guard<std::mutex> lock(core_->waker->mu);
      core_->ws = ws;
    }
    WinHttpCloseHandle(request_);  // the WebSocket handle lives on its own
    request_ = nullptr;
    return {};
  }

  // Starts one handshake call (callMu_ held) and waits for its completion
  // with callMu_ released, so that fail() can close the handles meanwhile.
  template <typename Call>
  std::optional<Error> step(const base::Signal* stop, base::TimePoint deadline,
                            const std::optional<ProxyServer>& proxy, const char* name, Call call) {
    if (!request_) return downReasonOr(kClosed);
    lockedStart(core_->step);
    if (!call()) return dialError(name, GetLastError(), proxy);
    Pending p;
    callMu_.unlock();
    bool inTime = waitFor(core_->step, deadline, p, stop);
    callMu_.lock();
    if (auto r = downReason()) return r;
    if (!inTime) return Error("tempo esgotado");
    if (stop && stop->closed()) return Error("cancelado");
    if (p.error != NO_ERROR) {
      if (p.error == ERROR_WINHTTP_SECURE_FAILURE) {
        std::lock_guard<std::mutex> lock(core_->waker->mu);
        return Error("TLS", Error("certificado recusado", certificateError(core_->certFlags)));
      }
      return dialError(name, p.error, proxy);
    }
    return std::nullopt;
  }

  Error dialError(const char* call, DWORD err, const std::optional<ProxyServer>& proxy) {
    if (auto r = downReason()) return *r;
    Error e = winhttpError(call, err);
    if (proxy && (err == ERROR_WINHTTP_CANNOT_CONNECT || err == ERROR_WINHTTP_NAME_NOT_RESOLVED))
      return Error("proxy " + proxy->hostPort(), e);
    return e;
  }

  const DialOptions options_;
  Core* core_;
  // Held while a WinHTTP call is started and while the handles are
  // closed, never while waiting for a completion: a handle is never used
  // after it was closed. Callbacks never take it.
  std::mutex callMu_;
  HINTERNET session_ = nullptr;
  HINTERNET connect_ = nullptr;
  HINTERNET request_ = nullptr;
  HINTERNET ws_ = nullptr;
  // Guarded by core_->waker->mu: the turns of writers.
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
