// GET over WinHTTP, which brings TLS with the Windows certificate store and
// the system's proxy conventions.
//
// WinHTTP runs in asynchronous mode: its calls take no overall deadline,
// and in synchronous mode closing a handle does not end a call blocked on
// it under Wine. Each call only starts a step; its completion arrives in
// statusCallback and the caller waits for it with the request's deadline.
// A deadline that passes closes the handles, which cancels what is
// pending. Completions can still arrive afterwards, so the state they touch
// (Core, with the buffer WinHTTP reads into) is reference counted: one
// reference for the caller and one for the request handle, released by its
// HANDLE_CLOSING notice.

#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>

#include "base/log.h"
#include "base/utf8.h"
#include "platform/https.h"
#include "platform/win/winhttp_errors_win.h"

namespace platform {
namespace {

// A request cut short reads as a broken answer.
Error winhttpError(const char* call, DWORD code) { return describeWinHttpError(call, code, "resposta inválida"); }

constexpr DWORD kReadChunk = 64 * 1024;

struct Core {
  std::mutex mu;  // guards every field
  std::condition_variable cv;
  int refs = 1;
  // The current step: started by the caller, finished by the callback.
  bool done = false;
  DWORD error = NO_ERROR;
  DWORD bytes = 0;
  DWORD certFlags = 0;
  std::string buffer = std::string(kReadChunk, '\0');

  void addRef() {
    std::lock_guard<std::mutex> lock(mu);
    ++refs;
  }
  void release() {
    bool last;
    {
      std::lock_guard<std::mutex> lock(mu);
      last = --refs == 0;
    }
    if (last) delete this;
  }
  void start() {
    std::lock_guard<std::mutex> lock(mu);
    done = false;
    error = NO_ERROR;
    bytes = 0;
  }
  void finish(DWORD err, DWORD n = 0) {
    {
      std::lock_guard<std::mutex> lock(mu);
      done = true;
      error = err;
      bytes = n;
    }
    cv.notify_all();
  }
};

void CALLBACK statusCallback(HINTERNET, DWORD_PTR context, DWORD status, LPVOID info, DWORD length) {
  Core* core = reinterpret_cast<Core*>(context);
  if (!core) return;
  switch (status) {
    case WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE:
    case WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE:
      core->finish(NO_ERROR);
      break;
    case WINHTTP_CALLBACK_STATUS_READ_COMPLETE:
      core->finish(NO_ERROR, length);
      break;
    case WINHTTP_CALLBACK_STATUS_SECURE_FAILURE: {
      std::lock_guard<std::mutex> lock(core->mu);
      core->certFlags = *static_cast<DWORD*>(info);
      break;
    }
    case WINHTTP_CALLBACK_STATUS_REQUEST_ERROR:
      core->finish(static_cast<WINHTTP_ASYNC_RESULT*>(info)->dwError);
      break;
    case WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING:
      core->release();
      break;
    default:
      break;
  }
}

// One GET, on the caller's thread from start to end.
class Request {
 public:
  Request(const HttpsRoute& route, const HttpsOptions& options)
      : route_(route), options_(options), deadline_(base::Clock::now() + options.limit), core_(new Core) {}
  ~Request() {
    closeHandles();
    core_->release();
  }

  Result<HttpsResponse> run() {
    if (auto e = open()) return *e;
    HttpsResponse response;
    if (auto e = sendAndReceive(response.status)) return *e;
    if (auto e = readBody(response)) return *e;
    return response;
  }

 private:
  std::optional<Error> open() {
    const std::optional<ProxyServer>& proxy = route_.proxy;
    std::wstring proxyName = proxy ? base::widen(proxy->hostPort()) : std::wstring();
    session_ = WinHttpOpen(nullptr, proxy ? WINHTTP_ACCESS_TYPE_NAMED_PROXY : WINHTTP_ACCESS_TYPE_NO_PROXY,
                           proxy ? proxyName.c_str() : WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS,
                           WINHTTP_FLAG_ASYNC);
    if (!session_) return winhttpError("WinHttpOpen", GetLastError());
    // The deadline is ours; WinHTTP's own limits only back it up.
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(options_.limit).count();
    const int limit = static_cast<int>(std::clamp<long long>(ms, 1, 0x7fffffff));
    WinHttpSetTimeouts(session_, limit, limit, limit, limit);
    if (WinHttpSetStatusCallback(session_, statusCallback,
                                 WINHTTP_CALLBACK_FLAG_ALL_COMPLETIONS | WINHTTP_CALLBACK_FLAG_HANDLES |
                                     WINHTTP_CALLBACK_FLAG_SECURE_FAILURE,
                                 0) == WINHTTP_INVALID_STATUS_CALLBACK)
      return winhttpError("WinHttpSetStatusCallback", GetLastError());
    const RelayAddress& target = route_.target;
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
    DWORD never = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
    WinHttpSetOption(request_, WINHTTP_OPTION_REDIRECT_POLICY, &never, sizeof(never));
    return std::nullopt;
  }

  std::optional<Error> sendAndReceive(int& status) {
    const std::optional<ProxyServer>& proxy = route_.proxy;
    for (int attempt = 0;; ++attempt) {
      if (auto e = step("WinHttpSendRequest", [&] {
            return WinHttpSendRequest(request_, WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0, 0);
          }))
        return e;
      if (auto e = step("WinHttpReceiveResponse", [&] { return WinHttpReceiveResponse(request_, nullptr); }))
        return e;
      DWORD code = 0;
      DWORD size = sizeof(code);
      if (!WinHttpQueryHeaders(request_, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                               WINHTTP_HEADER_NAME_BY_INDEX, &code, &size, WINHTTP_NO_HEADER_INDEX))
        return winhttpError("WinHttpQueryHeaders", GetLastError());
      status = static_cast<int>(code);
      // A proxy that asks for credentials gets those of its address, once,
      // as Basic credentials.
      if (code != HTTP_STATUS_PROXY_AUTH_REQ || attempt > 0 || !proxy || !proxy->user) return std::nullopt;
      std::wstring user = base::widen(*proxy->user);
      std::wstring password = base::widen(proxy->password);
      if (!WinHttpSetCredentials(request_, WINHTTP_AUTH_TARGET_PROXY, WINHTTP_AUTH_SCHEME_BASIC, user.c_str(),
                                 password.c_str(), nullptr))
        return std::nullopt;
    }
  }

  // Reads up to one byte past maxBody, which is how a longer body shows.
  std::optional<Error> readBody(HttpsResponse& response) {
    const size_t want = options_.maxBody + 1;
    while (response.body.size() < want) {
      const DWORD room = static_cast<DWORD>(std::min<size_t>(kReadChunk, want - response.body.size()));
      if (auto e = step("WinHttpReadData",
                        [&] { return WinHttpReadData(request_, core_->buffer.data(), room, nullptr); }))
        return e;
      DWORD n;
      {
        std::lock_guard<std::mutex> lock(core_->mu);
        n = core_->bytes;
        // The buffer is free again: no read is pending.
        response.body.append(core_->buffer.data(), n);
      }
      if (n == 0) break;
    }
    if (response.body.size() > options_.maxBody) {
      response.body.resize(options_.maxBody);
      response.cut = true;
    }
    return std::nullopt;
  }

  // Starts one call and waits for its completion until the deadline; a
  // deadline that passes closes the handles, cancelling the call.
  template <typename Call>
  std::optional<Error> step(const char* name, Call call) {
    core_->start();
    if (!call()) return stepError(name, GetLastError());
    std::unique_lock<std::mutex> lock(core_->mu);
    if (!core_->cv.wait_until(lock, deadline_, [&] { return core_->done; })) {
      lock.unlock();
      closeHandles();
      return Error("tempo esgotado");
    }
    const DWORD err = core_->error;
    const DWORD certFlags = core_->certFlags;
    lock.unlock();
    if (err == ERROR_WINHTTP_SECURE_FAILURE)
      return Error("TLS", Error("certificado recusado", certificateError(certFlags)));
    if (err != NO_ERROR) return stepError(name, err);
    return std::nullopt;
  }

  Error stepError(const char* name, DWORD err) {
    Error e = winhttpError(name, err);
    if (route_.proxy && (err == ERROR_WINHTTP_CANNOT_CONNECT || err == ERROR_WINHTTP_NAME_NOT_RESOLVED))
      return Error("proxy " + route_.proxy->hostPort(), e);
    return e;
  }

  void closeHandles() {
    for (HINTERNET* h : {&request_, &connect_, &session_}) {
      if (*h) WinHttpCloseHandle(*h);
      *h = nullptr;
    }
  }

  const HttpsRoute& route_;
  const HttpsOptions& options_;
  const base::TimePoint deadline_;
  Core* core_;
  HINTERNET session_ = nullptr;
  HINTERNET connect_ = nullptr;
  HINTERNET request_ = nullptr;
};

class HttpsClientWin final : public HttpsClient {
 public:
  Result<HttpsResponse> get(const std::string& url, const HttpsOptions& options) override {
    auto route = routeHttps(url, options.proxyEnvironment ? &*options.proxyEnvironment : nullptr);
    if (!route.ok()) return route.error();
    Request request(*route, options);
    return request.run();
  }
};

}  // namespace

std::unique_ptr<HttpsClient> makeHttpsClient() { return std::make_unique<HttpsClientWin>(); }

}  // namespace platform
