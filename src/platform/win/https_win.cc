// GET over WinHTTP, which brings TLS with the Windows certificate store and
// the system's proxy conventions. The request runs in asynchronous mode
// (winhttp_request_win.h): the request's deadline bounds every wait, and
// when it passes the handles are closed, which cancels what is pending.

#include <windows.h>

#include <algorithm>

#include "platform/https.h"
#include "platform/win/winhttp_request_win.h"

namespace platform {
namespace {

// A request cut short reads as a broken answer.
constexpr char kCutShort[] = "resposta inválida";

// One GET, on the caller's thread from start to end.
Result<HttpsResponse> fetch(const HttpsRoute& route, const HttpsOptions& options) {
  const base::TimePoint deadline = base::Clock::now() + options.limit;
  winhttp::Request request(kCutShort);
  // The deadline is ours; WinHTTP's own limits only back it up.
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(options.limit).count();
  const int limit = static_cast<int>(std::clamp<long long>(ms, 1, 0x7fffffff));
  if (Status st = request.open(route.target, route.proxy, limit, /*webSocket=*/false); !st.ok()) return st.error();
  HttpsResponse response;
  Result<int> status = request.exchange(deadline);
  if (!status.ok()) return status.error();
  response.status = *status;
  // Reads up to one byte past maxBody, which is how a longer body shows.
  const size_t want = options.maxBody + 1;
  while (response.body.size() < want) {
    const DWORD room = static_cast<DWORD>(std::min<size_t>(winhttp::kReadChunk, want - response.body.size()));
    Result<DWORD> n = request.read(room, response.body, deadline);
    if (!n.ok()) return n.error();
    if (*n == 0) break;
  }
  if (response.body.size() > options.maxBody) {
    response.body.resize(options.maxBody);
    response.cut = true;
  }
  return response;
}

class HttpsClientWin final : public HttpsClient {
 public:
  Result<HttpsResponse> get(const std::string& url, const HttpsOptions& options) override {
    auto route = routeHttps(url, options.proxyEnvironment ? &*options.proxyEnvironment : nullptr);
    if (!route.ok()) return route.error();
    return fetch(*route, options);
  }
};

}  // namespace

std::unique_ptr<HttpsClient> makeHttpsClient() { return std::make_unique<HttpsClientWin>(); }

}  // namespace platform
