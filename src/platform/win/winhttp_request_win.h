#pragma once

// One WinHTTP request in asynchronous mode: the session, the connection,
// the request handle (and, once upgraded, the WebSocket handle), the status
// callback and the waits on its completions. The HTTPS client and the
// relay link both stand on it.
//
// WinHTTP's calls take no overall deadline and, in synchronous mode,
// closing a handle does not end a call blocked on it under Wine (a receive
// then waits for the peer). So every call here only starts an operation;
// its completion arrives in the status callback, and the caller waits for
// it with its own deadline or stop signal. Closing the handles cancels
// whatever is pending.
//
// Completions can still arrive after the owner has given up, so the state
// they touch (Core, with the buffers WinHTTP reads and writes) is reference
// counted: one reference for the Request and one for each handle that
// still has its HANDLE_CLOSING notice to come.

#include <windows.h>
#include <winhttp.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/error.h"
#include "base/sync.h"
#include "platform/proxy.h"
#include "platform/relay_address.h"

namespace platform::winhttp {

inline constexpr DWORD kReadChunk = 64 * 1024;

// One asynchronous operation: started by a caller, finished by the callback.
struct Pending {
  bool done = false;
  DWORD error = NO_ERROR;
  DWORD bytes = 0;
  WINHTTP_WEB_SOCKET_BUFFER_TYPE type = WINHTTP_WEB_SOCKET_BINARY_MESSAGE_BUFFER_TYPE;

  void start() { *this = Pending{}; }
};

// What the status callback touches.
struct Core {
  // Its lock guards every field; a stop signal rings its bell too.
  std::shared_ptr<base::Signal::Waker> waker = std::make_shared<base::Signal::Waker>();
  int refs = 1;
  bool closed = false;          // the owner closed the handles: nobody waits any more
  HINTERNET ws = nullptr;       // the WebSocket handle, a value that tells its notices apart
  Pending step;                 // the request's current call
  Pending rx;                   // the WebSocket's receive
  Pending tx;                   // the WebSocket's send
  DWORD certFlags = 0;          // why the server's certificate was refused
  std::string rxBuf = std::string(kReadChunk, '\0');  // what a read or a receive fills
  std::string txBuf;            // what a WebSocket send reads until it completes

  void addRef();
  void release();  // the last one deletes the Core
  void finish(Pending& p, DWORD error, DWORD bytes = 0,
              WINHTTP_WEB_SOCKET_BUFFER_TYPE type = WINHTTP_WEB_SOCKET_BINARY_MESSAGE_BUFFER_TYPE);
};

// open, exchange, read and upgrade come from one thread at a time;
// withWebSocket, wait and close from any thread at any moment. No lock is
// held while waiting for a completion.
class Request {
 public:
  // `connectionLost` is how a dropped connection reads in this caller's
  // errors (see describeWinHttpError).
  explicit Request(const char* connectionLost);
  ~Request();  // closes the handles
  Request(const Request&) = delete;
  Request& operator=(const Request&) = delete;

  Core& core() { return *core_; }

  // Opens the session (through `proxy` when there is one), the connection
  // and a GET of target's path, with the status callback and no redirects
  // followed. `winhttpTimeoutMs` is WinHTTP's own limit on each operation,
  // 0 for none (the caller's deadlines alone then count). `webSocket` asks
  // for the upgrade. Does not block.
  Status open(const RelayAddress& target, const std::optional<ProxyServer>& proxy, int winhttpTimeoutMs,
              bool webSocket);

  // Sends the request and waits for the response headers; a proxy that
  // asks for credentials gets those of its address, once, as Basic
  // credentials. The HTTP status. Blocks until the headers, `deadline`
  // ("tempo esgotado") or `stop` ("cancelado"); a wait that ends early
  // closes the handles.
  Result<int> exchange(base::TimePoint deadline, const base::Signal* stop = nullptr);

  // Reads at most `room` (up to kReadChunk) bytes of the body onto `out`:
  // the number read, 0 at its end. Blocks like exchange.
  Result<DWORD> read(DWORD room, std::string& out, base::TimePoint deadline);

  // Turns the request into a WebSocket after a 101 answer: the WebSocket
  // handle takes the request handle's place. Does not block.
  Status upgrade();

  // Calls `start(ws)` with the WebSocket handle while no close can run, so
  // that no operation starts on a closed handle. False, without calling,
  // once the handles are closed.
  template <typename Start>
  bool withWebSocket(Start start) {
    std::lock_guard<std::mutex> calls(callMu_);
    if (!ws_) return false;
    start(ws_);
    return true;
  }

  // Waits for `p` to finish, the handles to close or `stop` to close, and
  // copies `p` into `out`; false when the deadline passed first (nothing is
  // closed then). Blocks on the Core's lock and nothing else.
  bool wait(Pending& p, base::TimePoint deadline, const base::Signal* stop, Pending& out);

  // Closes every handle: WinHTTP cancels what is pending and waiters wake
  // at once. Idempotent.
  void close();

 private:
  template <typename Call>
  std::optional<Error> step(const char* name, Call call, base::TimePoint deadline, const base::Signal* stop);
  Error error(const char* call, DWORD code) const;
  Error stepError(const char* call, DWORD code) const;

  const char* const connectionLost_;
  Core* const core_;
  std::optional<ProxyServer> proxy_;
  // Held while a WinHTTP call is started and while the handles are closed,
  // never while waiting for a completion: a handle is never used after it
  // was closed. Callbacks never take it.
  std::mutex callMu_;
  HINTERNET session_ = nullptr;
  HINTERNET connect_ = nullptr;
  HINTERNET request_ = nullptr;
  HINTERNET ws_ = nullptr;
};

}  // namespace platform::winhttp
