#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/sync.h"

// The local panel's HTTP server: HTTP/1.1 on a loopback listener, one
// thread per connection, and the handler that answers the panel page and
// an embedding application. Boost stays inside the .cc files.
namespace agent {

class Agent;

// One request as the handler sees it, filled in once its headers are read.
struct PanelRequest {
  std::string method;  // as sent, e.g. "GET"; matched case-sensitively
  std::string path;    // the request target up to any '?'
  // The Host header; nullopt when it is missing or sent more than once.
  std::optional<std::string> host;
  // The first X-Tellvane-Token header; nullopt when missing.
  std::optional<std::string> token;
  // Reads the body, at most `limit` bytes of it (fewer when it ends first);
  // nothing is read from the peer before the first call. An error means
  // the peer failed, or did not send the body within the body limit.
  std::function<Result<std::string>(size_t limit)> readBody;
};

// The answer to one request. A HEAD request gets the same status and
// headers (Content-Length included) without the body.
struct PanelAnswer {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // Runs on the connection's thread once the answer has been written (or
  // the write failed), before the connection reads its next request.
  std::function<void()> afterAnswer;

  // Sets a header, replacing any earlier value of the same name.
  void set(std::string_view name, std::string_view value);
  // The header's value, or "" when it is not set.
  std::string get(std::string_view name) const;
};

using PanelHandler = std::function<PanelAnswer(PanelRequest&)>;

// The panel's whole handler, built once: the host guard, the token check
// for "/api/", the API routes and the page's files (panel_routes.cc).
// Handlers run on connection threads, beside one another and the rest of
// the agent; they take a.mu only to copy or set fields.
PanelHandler panelRoutes(Agent& a);

struct PanelLimits {
  // From the start of waiting for a request to its last header byte; an
  // idle keep-alive connection is closed when it passes.
  base::Duration headerLimit = std::chrono::seconds(5);
  // From a request's last header byte to the last byte of its body, however
  // slowly that arrives: a peer that sends a byte now and then cannot hold
  // a connection thread for ever.
  base::Duration bodyLimit = std::chrono::seconds(30);
  // Bounds each answer write, for a peer that stops reading.
  base::Duration writeLimit = std::chrono::seconds(30);
  // At this many connections a new one takes the place of one that only
  // waits for a request or lingers after its last answer, so the page is
  // served while others hold connections open; when every one is in the
  // middle of a request, the new one is closed as soon as it is accepted.
  size_t maxConnections = 64;
};

class PanelServer {
 public:
  // Listens on `address` ("host:port"; port 0 picks a free one) and answers
  // with `handler` once serve runs. The error names the address and the
  // system's reason.
  static Result<std::unique_ptr<PanelServer>> listen(const std::string& address,
                                                     PanelHandler handler,
                                                     PanelLimits limits = {});
  // Shuts down at once if that has not happened; serve must have returned.
  ~PanelServer();
  PanelServer(const PanelServer&) = delete;
  PanelServer& operator=(const PanelServer&) = delete;

  // The bound address as text: "127.0.0.1:47823", "[::1]:47823".
  const std::string& address() const;

  // Accepts connections until shutdown, on the calling thread. Returns Ok
  // after shutdown; an error when accepting failed for good.
  Status serve();

  // Stops accepting, closes idle connections, lets requests in progress
  // finish for up to `grace`, then closes what is left and waits for the
  // connection threads (a handler still running is waited for). Safe from
  // any thread, any number of times.
  void shutdown(base::Duration grace);

 private:
  struct Impl;
  explicit PanelServer(std::shared_ptr<Impl> impl);
  std::shared_ptr<Impl> impl_;
};

// The panel server of the agent run: listens on `address` and, when that
// fails outside embedded mode, on a free loopback port ("127.0.0.1:0").
// The error is the last attempt's.
Result<std::unique_ptr<PanelServer>> listenPanel(Agent& a, const std::string& address,
                                                 bool embedded);

// The panel address given to the browser: the token travels in the
// fragment only, which never reaches the server.
std::string panelAddress(const std::string& listenAddress, const std::string& csrf);

}  // namespace agent
