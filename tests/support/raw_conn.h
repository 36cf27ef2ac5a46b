#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/sync.h"
#include "support/http_client.h"

namespace testsupport {

// One TCP connection driven byte by byte, for tests that hold connections
// open, send part of a request or watch how the server ends one. Every
// call is bounded by its own limit; it builds for Windows too.
class RawConn {
 public:
  // Connects to "host:port".
  static Result<std::unique_ptr<RawConn>> open(const std::string& address,
                                               base::Duration limit = std::chrono::seconds(10));
  ~RawConn();
  RawConn(const RawConn&) = delete;
  RawConn& operator=(const RawConn&) = delete;

  // Writes all of `bytes`; fails when the peer has cut the connection.
  Status send(std::string_view bytes, base::Duration limit = std::chrono::seconds(10));

  // Waits for one whole answer (headers and a Content-Length body, none
  // for HEAD) and takes it from what has arrived. Fails when the limit
  // passes or the peer closes first.
  Result<HttpAnswer> readAnswer(bool head = false,
                                base::Duration limit = std::chrono::seconds(10));

  // True when the peer has stopped sending (end of stream or a reset)
  // within the limit; what arrives meanwhile is kept for readAnswer.
  bool endsWithin(base::Duration limit);

  // Sends one byte every `step` until a write fails because the peer has
  // closed its socket; true when that happened within the limit. (A peer
  // that only shut its sending side still takes the bytes.)
  bool cutWhileSending(base::Duration limit,
                       base::Duration step = std::chrono::milliseconds(20));

 private:
  struct Impl;
  explicit RawConn(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace testsupport
