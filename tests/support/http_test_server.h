#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/sync.h"

namespace testsupport {

// An HTTP server on 127.0.0.1 with an ephemeral port, run on its own
// thread, answering GET requests from a table of targets. It builds for
// Windows too, so the WinHTTP client is tested against it under Wine;
// https:// (a certificate and key) is Linux only.
class HttpTestServer {
 public:
  struct Answer {
    int status = 200;
    std::string body;
    // Waits this long after reading the request before answering.
    base::Duration delay{};
    // Extra header lines ("Location: /x").
    std::vector<std::string> headers{};
  };
  struct Options {
    std::string certPem;  // PEM chain and key: serve https://
    std::string keyPem;
  };

  HttpTestServer() : HttpTestServer(Options{}) {}
  explicit HttpTestServer(Options options);
  ~HttpTestServer();
  HttpTestServer(const HttpTestServer&) = delete;
  HttpTestServer& operator=(const HttpTestServer&) = delete;

  // What a request for `target` gets; targets without one get 404. Any
  // thread, at any time.
  void answer(const std::string& target, Answer a);

  uint16_t port() const;
  // "http://<host>:<port>" (https:// with a certificate).
  std::string origin(const std::string& host = "127.0.0.1") const;
  // Request targets and Host headers so far, in order.
  std::vector<std::string> targets() const;
  std::vector<std::string> hosts() const;

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace testsupport
