#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/sync.h"

namespace testsupport {

// A WebSocket server on 127.0.0.1 with an ephemeral port, run on its own
// thread, for tests of the relay client. It builds for Windows too, so the
// WinHTTP client is tested against the same server under Wine.
class WsTestServer {
 public:
  enum class Mode {
    kEcho,         // answers every message with the same bytes and kind
    kNoHandshake,  // accepts TCP connections and never answers
    kStall,        // completes the handshake, then never reads
  };
  struct Options {
    Mode mode = Mode::kEcho;
    // After the opening handshake, send one empty ping (Wine's WinHTTP
    // drops the link on a ping with a payload).
    bool pingFirst = false;
    // PEM certificate and key: serve wss://. Linux only.
    std::string certPem;
    std::string keyPem;
  };

  WsTestServer() : WsTestServer(Options{}) {}
  explicit WsTestServer(Options options);
  ~WsTestServer();
  WsTestServer(const WsTestServer&) = delete;
  WsTestServer& operator=(const WsTestServer&) = delete;

  uint16_t port() const;
  // "ws://127.0.0.1:<port><path>" (wss:// with a certificate).
  std::string url(const std::string& path = "/agent") const;

  // A handshake for the target "/refuse" is answered with HTTP 403.
  // Request targets and Host headers of the handshakes so far, in order.
  std::vector<std::string> targets() const;
  std::vector<std::string> hosts() const;
  // Waits until n pongs arrived (bounded by `limit`).
  bool waitPongs(int n, base::Duration limit) const;
  // Waits until n TCP connections were accepted.
  bool waitAccepted(int n, base::Duration limit) const;
  // Waits until n WebSocket connections have ended (read failed on the
  // server's side).
  bool waitEnded(int n, base::Duration limit) const;
  // Closes every accepted connection at the TCP level.
  void dropAll();

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

// An HTTP proxy on 127.0.0.1 that sends every tunnel to one local port,
// whatever host the client named: CONNECT opens a tunnel, an absolute-form
// GET (what WinHTTP sends for ws:// through a proxy) is forwarded in origin
// form. With `basicAuth` ("user:password") set, requests without those
// Basic credentials get 407.
class TestProxy {
 public:
  explicit TestProxy(uint16_t targetPort, std::optional<std::string> basicAuth = std::nullopt);
  ~TestProxy();
  TestProxy(const TestProxy&) = delete;
  TestProxy& operator=(const TestProxy&) = delete;

  uint16_t port() const;
  // First lines of the requests received, in order ("CONNECT h:p HTTP/1.1").
  std::vector<std::string> requestLines() const;

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace testsupport
