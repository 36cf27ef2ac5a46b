// The relay link on Windows: the WinHTTP WebSocket API, which brings TLS
// with the Windows certificate store.
//
// The synchronous WinHTTP calls take no deadline of their own. A watchdog
// thread per connection enforces every limit (the handshake, a read's
// deadline, a write's limit) by closing the handles, which ends a call
// blocked on them; closing is also how close() and the stop signal end the
// link. Handles are taken under mu_ and closed outside it, and no call
// starts once the link is marked down.

#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "base/log.h"
#include "base/utf8.h"
#include "platform/proxy.h"
#include "platform/relay_address.h"
#include "platform/transport.h"

namespace platform {
namespace {

constexpr DWORD kReadChunk = 64 * 1024;

const char kDialContext[] = "conectar ao servidor";
const char kClosed[] = "conexão fechada";
const char kPeerClosed[] = "conexão encerrada pelo servidor";

// The text of a WinHTTP failure; the code goes to the log when the text
// cannot name it.
Error winhttpError(const char* call, DWORD code) {
  switch (code) {
    case ERROR_WINHTTP_CANNOT_CONNECT:
      return Error("conexão recusada");
    case ERROR_WINHTTP_TIMEOUT:
      return Error("tempo esgotado");
    case ERROR_WINHTTP_NAME_NOT_RESOLVED:
      return Error("nome não encontrado");
    case ERROR_WINHTTP_SECURE_FAILURE:
      return Error("TLS", Error("certificado recusado"));
    case ERROR_WINHTTP_SECURE_FAILURE_PROXY:
      return Error("TLS", Error("certificado do proxy recusado"));
    case ERROR_WINHTTP_CONNECTION_ERROR:
      return Error(kPeerClosed);
    case ERROR_WINHTTP_INVALID_SERVER_RESPONSE:
      return Error("resposta inválida");
    default:
      base::logf("%s: erro %lu", call, static_cast<unsigned long>(code));
      return Error("falha de rede");
  }
}

class Handle {
 public:
  Handle() = default;
  explicit Handle(HINTERNET h) : h_(h) {}
  Handle(Handle&& o) noexcept : h_(std::exchange(o.h_, nullptr)) {}
  Handle& operator=(Handle&& o) noexcept {
    if (this != &o) {
      reset();
      h_ = std::exchange(o.h_, nullptr);
    }
    return *this;
  }
  ~Handle() { reset(); }
  HINTERNET get() const { return h_; }
  explicit operator bool() const { return h_ != nullptr; }
  void reset() {
    if (h_) WinHttpCloseHandle(h_);
    h_ = nullptr;
  }

 private:
  HINTERNET h_ = nullptr;
};

class WinHttpLink final : public Connection {
 public:
  explicit WinHttpLink(const DialOptions& options) : options_(options) {}

  ~WinHttpLink() override {
    close();
    {
      std::lock_guard<std::mutex> lock(mu_);
      quit_ = true;
    }
    cv_.notify_all();
    if (watchdog_.joinable()) watchdog_.join();
  }

  Status dial(const RelayAddress& target, const std::optional<ProxyServer>& proxy, const base::Signal* stop) {
    const base::TimePoint deadline = base::Clock::now() + options_.handshakeLimit;
    base::Signal done;
    // Until the handshake ends, the watchdog is the stop signal and the
    // handshake limit.
    std::thread guard([&] {
      int which = base::waitAny({&done, stop}, deadline);
      if (which == 1) fail(Error("cancelado"));
      if (which == -1) fail(Error("tempo esgotado"));
    });
    Status st = handshake(target, proxy);
    done.close();
    guard.join();
    if (auto r = downReason()) return *r;
    if (!st.ok()) {
      fail(st.error());
      return st;
    }
    watchdog_ = std::thread([this] { watch(); });
    return {};
  }

  Result<Frame> read(base::TimePoint deadline) override {
    HINTERNET ws = enter(&readDeadline_, deadline);
    if (!ws) return *downReason();
    Frame frame;
    Status st = receive(ws, frame);
    leave(&readDeadline_);
    if (!st.ok()) return st.error();
    return frame;
  }

  Status write(Kind kind, std::string_view data) override {
    const base::TimePoint deadline = base::Clock::now() + options_.writeLimit;
    HINTERNET ws = nullptr;
    {
      // WinHTTP allows one send at a time: writers take turns in the order
      // they came, each within its own limit.
      std::unique_lock<std::mutex> lock(mu_);
      const uint64_t ticket = nextTicket_++;
      if (!cv_.wait_until(lock, deadline, [&] { return reason_ || serving_ == ticket; })) {
        lock.unlock();
        fail(Error("tempo esgotado no envio"));
        return *downReason();
      }
      if (reason_) return *reason_;
      writeDeadline_ = deadline;
      ws = ws_.get();
    }
    cv_.notify_all();
    auto type = kind == Kind::kText ? WINHTTP_WEB_SOCKET_UTF8_MESSAGE_BUFFER_TYPE
                                    : WINHTTP_WEB_SOCKET_BINARY_MESSAGE_BUFFER_TYPE;
    DWORD err = WinHttpWebSocketSend(ws, type, const_cast<char*>(data.data()), static_cast<DWORD>(data.size()));
    {
      std::lock_guard<std::mutex> lock(mu_);
      writeDeadline_ = base::kForever;
      ++serving_;
    }
    cv_.notify_all();
    if (err != NO_ERROR) {
      Error e = linkError("WinHttpWebSocketSend", err, "enviar ao servidor");
      fail(e);
      return *downReason();
    }
    return {};
  }

  void close() override { fail(Error(kClosed)); }

 private:
  std::optional<Error> downReason() {
    std::lock_guard<std::mutex> lock(mu_);
    return reason_;
  }

  // Marks the link down for `reason` (the first one wins) and closes the
  // handles, which ends any call blocked on them.
  void fail(const Error& reason) {
    Handle ws, request, connect, session;
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (reason_) return;
      reason_ = reason;
      ws = std::move(ws_);
      request = std::move(request_);
      connect = std::move(connect_);
      session = std::move(session_);
    }
    cv_.notify_all();
  }

  Error linkError(const char* call, DWORD err, const char* step) {
    if (auto r = downReason()) return *r;
    Error e = winhttpError(call, err);
    if (e.message() == kPeerClosed) return e;
    return Error(step, e);
  }

  // Registers a call on the WebSocket handle with its deadline; nullptr
  // when the link is already down.
  HINTERNET enter(base::TimePoint* slot, base::TimePoint deadline) {
    HINTERNET ws = nullptr;
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (reason_ || !ws_) return nullptr;
      *slot = deadline;
      ws = ws_.get();
    }
    cv_.notify_all();  // the watchdog takes up the new deadline
    return ws;
  }

  void leave(base::TimePoint* slot) {
    std::lock_guard<std::mutex> lock(mu_);
    *slot = base::kForever;
  }

  // Closes the link when a read or write outlives its deadline.
  void watch() {
    std::unique_lock<std::mutex> lock(mu_);
    while (!quit_) {
      base::TimePoint next = std::min(readDeadline_, writeDeadline_);
      const base::TimePoint now = base::Clock::now();
      if (next <= now) {
        const char* why = readDeadline_ <= now ? "tempo esgotado na leitura" : "tempo esgotado no envio";
        readDeadline_ = writeDeadline_ = base::kForever;
        lock.unlock();
        fail(Error(why));
        lock.lock();
        continue;
      }
      if (next == base::kForever)
        cv_.wait(lock);
      else
        cv_.wait_until(lock, next);
    }
  }

  // Gathers fragments until a whole message has arrived.
  Status receive(HINTERNET ws, Frame& frame) {
    std::string& data = frame.data;
    for (;;) {
      size_t have = data.size();
      DWORD room = static_cast<DWORD>(std::min<size_t>(kReadChunk, options_.maxMessage + 1 - have));
      data.resize(have + room);
      DWORD got = 0;
      WINHTTP_WEB_SOCKET_BUFFER_TYPE type;
      DWORD err = WinHttpWebSocketReceive(ws, data.data() + have, room, &got, &type);
      data.resize(have + (err == NO_ERROR ? got : 0));
      if (err != NO_ERROR) {
        Error e = linkError("WinHttpWebSocketReceive", err, "ler do servidor");
        fail(e);
        return *downReason();
      }
      if (type == WINHTTP_WEB_SOCKET_CLOSE_BUFFER_TYPE) {
        fail(Error(kPeerClosed));
        return *downReason();
      }
      if (data.size() > options_.maxMessage) {
        fail(Error("mensagem grande demais"));
        return *downReason();
      }
      switch (type) {
        case WINHTTP_WEB_SOCKET_BINARY_MESSAGE_BUFFER_TYPE:
          frame.kind = Kind::kBinary;
          return {};
        case WINHTTP_WEB_SOCKET_UTF8_MESSAGE_BUFFER_TYPE:
          frame.kind = Kind::kText;
          return {};
        default:
          break;  // a fragment: more follows
      }
    }
  }

  // ---- opening handshake (blocking; the guard thread closes the handles
  // on stop or at the limit) ----

  Status handshake(const RelayAddress& target, const std::optional<ProxyServer>& proxy) {
    std::wstring proxyName = proxy ? base::widen(proxy->hostPort()) : std::wstring();
    Handle session(WinHttpOpen(nullptr, proxy ? WINHTTP_ACCESS_TYPE_NAMED_PROXY : WINHTTP_ACCESS_TYPE_NO_PROXY,
                               proxy ? proxyName.c_str() : WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
    if (!session) return winhttpError("WinHttpOpen", GetLastError());
    // The connect and send phases may use the whole handshake limit; a
    // receive never times out inside WinHTTP, since that limit would also
    // apply to the WebSocket afterwards. The guard thread bounds the
    // handshake's receive.
    int ms = static_cast<int>(std::min<int64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(options_.handshakeLimit).count() + 1, INT32_MAX));
    WinHttpSetTimeouts(session.get(), ms, ms, ms, 0);
    Handle connect(WinHttpConnect(session.get(), base::widen(target.host).c_str(), target.port, 0));
    if (!connect) return winhttpError("WinHttpConnect", GetLastError());
    Handle request(WinHttpOpenRequest(connect.get(), L"GET", base::widen(target.path).c_str(), nullptr,
                                      WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                      target.secure() ? WINHTTP_FLAG_SECURE : 0));
    if (!request) return winhttpError("WinHttpOpenRequest", GetLastError());
    DWORD never = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
    WinHttpSetOption(request.get(), WINHTTP_OPTION_REDIRECT_POLICY, &never, sizeof(never));
    if (!WinHttpSetOption(request.get(), WINHTTP_OPTION_UPGRADE_TO_WEB_SOCKET, nullptr, 0))
      return winhttpError("WINHTTP_OPTION_UPGRADE_TO_WEB_SOCKET", GetLastError());
    {
      // From here on a stop or the limit can end the blocking calls.
      std::lock_guard<std::mutex> lock(mu_);
      if (reason_) return *reason_;
      session_ = std::move(session);
      connect_ = std::move(connect);
      request_ = std::move(request);
    }
    HINTERNET req = request_.get();

    DWORD status = 0;
    for (int attempt = 0;; ++attempt) {
      if (!WinHttpSendRequest(req, WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0, 0))
        return dialError("WinHttpSendRequest", GetLastError(), proxy);
      if (!WinHttpReceiveResponse(req, nullptr)) return dialError("WinHttpReceiveResponse", GetLastError(), proxy);
      DWORD size = sizeof(status);
      if (!WinHttpQueryHeaders(req, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER, WINHTTP_HEADER_NAME_BY_INDEX,
                               &status, &size, WINHTTP_NO_HEADER_INDEX))
        return dialError("WinHttpQueryHeaders", GetLastError(), proxy);
      // A proxy that asks for credentials gets the ones of its address,
      // once, as Basic credentials.
      if (status != HTTP_STATUS_PROXY_AUTH_REQ || attempt > 0 || !proxy || !proxy->user) break;
      std::wstring user = base::widen(*proxy->user);
      std::wstring password = base::widen(proxy->password);
      if (!WinHttpSetCredentials(req, WINHTTP_AUTH_TARGET_PROXY, WINHTTP_AUTH_SCHEME_BASIC, user.c_str(),
                                 password.c_str(), nullptr))
        break;
    }
    if (status != HTTP_STATUS_SWITCH_PROTOCOLS)
      return Error("handshake WebSocket", Error("resposta HTTP " + std::to_string(status)));
    HINTERNET ws = WinHttpWebSocketCompleteUpgrade(req, 0);
    if (!ws) return dialError("WinHttpWebSocketCompleteUpgrade", GetLastError(), proxy);
    std::lock_guard<std::mutex> lock(mu_);
    if (reason_) {
      WinHttpCloseHandle(ws);
      return *reason_;
    }
    ws_ = Handle(ws);
    request_.reset();  // the WebSocket handle lives on its own
    return {};
  }

  Error dialError(const char* call, DWORD err, const std::optional<ProxyServer>& proxy) {
    if (auto r = downReason()) return *r;
    Error e = winhttpError(call, err);
    if (proxy && (err == ERROR_WINHTTP_CANNOT_CONNECT || err == ERROR_WINHTTP_NAME_NOT_RESOLVED))
      return Error("proxy " + proxy->hostPort(), e);
    return e;
  }

  const DialOptions options_;

  std::mutex mu_;
  std::condition_variable cv_;
  // Guarded by mu_.
  std::optional<Error> reason_;  // why the link ended
  Handle session_, connect_, request_, ws_;
  base::TimePoint readDeadline_ = base::kForever;
  base::TimePoint writeDeadline_ = base::kForever;
  uint64_t nextTicket_ = 0;
  uint64_t serving_ = 0;
  bool quit_ = false;

  std::thread watchdog_;
};

class TransportWin final : public Transport {
 public:
  Result<std::unique_ptr<Connection>> dial(const std::string& url, const DialOptions& options,
                                           const base::Signal* stop) override {
    auto target = parseRelayAddress(url);
    if (!target.ok()) return Error(kDialContext, target.error());
    ProxyEnvironment env = options.proxyEnvironment ? *options.proxyEnvironment : ProxyEnvironment::fromProcess();
    auto proxy = chooseProxy(*target, env);
    if (!proxy.ok()) return Error(kDialContext, proxy.error());
    auto link = std::make_unique<WinHttpLink>(options);
    Status st = link->dial(*target, *proxy, stop);
    if (!st.ok()) return Error(kDialContext, st.error());
    return std::unique_ptr<Connection>(std::move(link));
  }
};

}  // namespace

std::unique_ptr<Transport> makeTransport() { return std::make_unique<TransportWin>(); }

}  // namespace platform
