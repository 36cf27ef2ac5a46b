#include "platform/win/winhttp_request_win.h"

#include "base/utf8.h"
#include "platform/win/winhttp_errors_win.h"

namespace platform::winhttp {
namespace {

// How a call on handles that another thread closed reads; the owner
// reports its own reason for closing them instead.
constexpr char kClosed[] = "conexão fechada";

void CALLBACK statusCallback(HINTERNET handle, DWORD_PTR context, DWORD status, LPVOID info, DWORD length) {
  Core* core = reinterpret_cast<Core*>(context);
  if (!core) return;
  bool onSocket;
  {
    std::lock_guard<std::mutex> lock(core->waker->mu);
    onSocket = core->ws != nullptr && handle == core->ws;
  }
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
    case WINHTTP_CALLBACK_STATUS_READ_COMPLETE:
      if (onSocket) {
        auto* st = static_cast<WINHTTP_WEB_SOCKET_STATUS*>(info);
        core->finish(core->rx, NO_ERROR, st->dwBytesTransferred, st->eBufferType);
      } else {
        core->finish(core->step, NO_ERROR, length);
      }
      break;
    case WINHTTP_CALLBACK_STATUS_WRITE_COMPLETE:
      core->finish(core->tx, NO_ERROR);
      break;
    case WINHTTP_CALLBACK_STATUS_REQUEST_ERROR: {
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

}  // namespace

void Core::addRef() {
  std::lock_guard<std::mutex> lock(waker->mu);
  ++refs;
}

void Core::release() {
  bool last;
  {
    std::lock_guard<std::mutex> lock(waker->mu);
    last = --refs == 0;
  }
  if (last) delete this;
}

void Core::finish(Pending& p, DWORD error, DWORD bytes, WINHTTP_WEB_SOCKET_BUFFER_TYPE type) {
  {
    std::lock_guard<std::mutex> lock(waker->mu);
    p.done = true;
    p.error = error;
    p.bytes = bytes;
    p.type = type;
  }
  waker->cv.notify_all();
}

Request::Request(const char* connectionLost) : connectionLost_(connectionLost), core_(new Core) {}

Request::~Request() {
  close();
  core_->release();
}

// Starts one call on the request handle and waits for its completion with
// the call lock released, so that close can run meanwhile.
template <typename Call>
std::optional<Error> Request::step(const char* name, Call call, base::TimePoint deadline, const base::Signal* stop) {
  {
    std::lock_guard<std::mutex> calls(callMu_);
    if (!request_) return Error(kClosed);
    {
      std::lock_guard<std::mutex> lock(core_->waker->mu);
      core_->step.start();
    }
    if (!call()) return stepError(name, GetLastError());
  }
  Pending p;
  const bool inTime = wait(core_->step, deadline, stop, p);
  if (!inTime || (stop && stop->closed())) {
    close();
    return Error(inTime ? "cancelado" : "tempo esgotado");
  }
  if (!p.done) return Error(kClosed);
  if (p.error == ERROR_WINHTTP_SECURE_FAILURE) {
    std::lock_guard<std::mutex> lock(core_->waker->mu);
    return Error("TLS", Error("certificado recusado", certificateError(core_->certFlags)));
  }
  if (p.error != NO_ERROR) return stepError(name, p.error);
  return std::nullopt;
}

Status Request::open(const RelayAddress& target, const std::optional<ProxyServer>& proxy, int winhttpTimeoutMs,
                     bool webSocket) {
  proxy_ = proxy;
  std::wstring proxyName = proxy ? base::widen(proxy->hostPort()) : std::wstring();
  std::lock_guard<std::mutex> calls(callMu_);
  session_ = WinHttpOpen(nullptr, proxy ? WINHTTP_ACCESS_TYPE_NAMED_PROXY : WINHTTP_ACCESS_TYPE_NO_PROXY,
                         proxy ? proxyName.c_str() : WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS,
                         WINHTTP_FLAG_ASYNC);
  if (!session_) return error("WinHttpOpen", GetLastError());
  WinHttpSetTimeouts(session_, winhttpTimeoutMs, winhttpTimeoutMs, winhttpTimeoutMs, winhttpTimeoutMs);
  if (WinHttpSetStatusCallback(session_, statusCallback,
                               WINHTTP_CALLBACK_FLAG_ALL_COMPLETIONS | WINHTTP_CALLBACK_FLAG_HANDLES |
                                   WINHTTP_CALLBACK_FLAG_SECURE_FAILURE,
                               0) == WINHTTP_INVALID_STATUS_CALLBACK)
    return error("WinHttpSetStatusCallback", GetLastError());
  connect_ = WinHttpConnect(session_, base::widen(target.host).c_str(), target.port, 0);
  if (!connect_) return error("WinHttpConnect", GetLastError());
  request_ = WinHttpOpenRequest(connect_, L"GET", base::widen(target.path).c_str(), nullptr, WINHTTP_NO_REFERER,
                                WINHTTP_DEFAULT_ACCEPT_TYPES, target.secure() ? WINHTTP_FLAG_SECURE : 0);
  if (!request_) return error("WinHttpOpenRequest", GetLastError());
  DWORD_PTR context = reinterpret_cast<DWORD_PTR>(core_);
  core_->addRef();  // for the request handle's HANDLE_CLOSING
  if (!WinHttpSetOption(request_, WINHTTP_OPTION_CONTEXT_VALUE, &context, sizeof(context))) {
    const DWORD err = GetLastError();
    core_->release();
    return error("WINHTTP_OPTION_CONTEXT_VALUE", err);
  }
  DWORD never = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
  WinHttpSetOption(request_, WINHTTP_OPTION_REDIRECT_POLICY, &never, sizeof(never));
  if (webSocket && !WinHttpSetOption(request_, WINHTTP_OPTION_UPGRADE_TO_WEB_SOCKET, nullptr, 0))
    return error("WINHTTP_OPTION_UPGRADE_TO_WEB_SOCKET", GetLastError());
  return {};
}

Result<int> Request::exchange(base::TimePoint deadline, const base::Signal* stop) {
  for (int attempt = 0;; ++attempt) {
    if (auto e = step(
            "WinHttpSendRequest",
            [&] { return WinHttpSendRequest(request_, WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0, 0); },
            deadline, stop))
      return *e;
    if (auto e = step("WinHttpReceiveResponse", [&] { return WinHttpReceiveResponse(request_, nullptr); }, deadline,
                      stop))
      return *e;
    std::lock_guard<std::mutex> calls(callMu_);
    if (!request_) return Error(kClosed);
    DWORD code = 0;
    DWORD size = sizeof(code);
    if (!WinHttpQueryHeaders(request_, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                             WINHTTP_HEADER_NAME_BY_INDEX, &code, &size, WINHTTP_NO_HEADER_INDEX))
      return error("WinHttpQueryHeaders", GetLastError());
    if (code != HTTP_STATUS_PROXY_AUTH_REQ || attempt > 0 || !proxy_ || !proxy_->user) return static_cast<int>(code);
    std::wstring user = base::widen(*proxy_->user);
    std::wstring password = base::widen(proxy_->password);
    if (!WinHttpSetCredentials(request_, WINHTTP_AUTH_TARGET_PROXY, WINHTTP_AUTH_SCHEME_BASIC, user.c_str(),
                               password.c_str(), nullptr))
      return static_cast<int>(code);
  }
}

Result<DWORD> Request::read(DWORD room, std::string& out, base::TimePoint deadline) {
  if (auto e = step(
          "WinHttpReadData", [&] { return WinHttpReadData(request_, core_->rxBuf.data(), room, nullptr); }, deadline,
          nullptr))
    return *e;
  std::lock_guard<std::mutex> lock(core_->waker->mu);
  // The buffer is free again: no read is pending.
  out.append(core_->rxBuf.data(), core_->step.bytes);
  return core_->step.bytes;
}

Status Request::upgrade() {
  std::lock_guard<std::mutex> calls(callMu_);
  if (!request_) return Error(kClosed);
  core_->addRef();  // for the WebSocket handle's HANDLE_CLOSING
  HINTERNET ws = WinHttpWebSocketCompleteUpgrade(request_, reinterpret_cast<DWORD_PTR>(core_));
  if (!ws) {
    const DWORD err = GetLastError();
    core_->release();
    return error("WinHttpWebSocketCompleteUpgrade", err);
  }
  {
    std::lock_guard<std::mutex> lock(core_->waker->mu);
    core_->ws = ws;
  }
  ws_ = ws;
  WinHttpCloseHandle(request_);  // the WebSocket handle lives on its own
  request_ = nullptr;
  return {};
}

bool Request::wait(Pending& p, base::TimePoint deadline, const base::Signal* stop, Pending& out) {
  std::unique_lock<std::mutex> lock(core_->waker->mu);
  auto ready = [&] { return p.done || core_->closed || (stop && stop->closed()); };
  if (deadline == base::kForever)
    core_->waker->cv.wait(lock, ready);
  else if (!core_->waker->cv.wait_until(lock, deadline, ready))
    return false;
  out = p;
  return true;
}

void Request::close() {
  {
    std::lock_guard<std::mutex> lock(core_->waker->mu);
    core_->closed = true;
  }
  core_->waker->cv.notify_all();
  std::lock_guard<std::mutex> calls(callMu_);
  for (HINTERNET* h : {&ws_, &request_, &connect_, &session_}) {
    if (*h) WinHttpCloseHandle(*h);
    *h = nullptr;
  }
}

Error Request::error(const char* call, DWORD code) const { return describeWinHttpError(call, code, connectionLost_); }

// A proxy that cannot be reached says so in front of the network's error.
Error Request::stepError(const char* call, DWORD code) const {
  Error e = error(call, code);
  if (proxy_ && (code == ERROR_WINHTTP_CANNOT_CONNECT || code == ERROR_WINHTTP_NAME_NOT_RESOLVED))
    return Error("proxy " + proxy_->hostPort(), e);
  return e;
}

}  // namespace platform::winhttp
