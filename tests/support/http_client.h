#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/sync.h"

namespace testsupport {

struct HttpAnswer {
  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers;  // in arrival order
  std::string body;

  // The first value of the header (name without regard to case), or "".
  std::string header(std::string_view name) const;
  bool has(std::string_view name) const;
};

// Sends `raw` (a whole request as bytes, headers and any body) to
// "host:port" on a new connection and reads one answer; an answer to HEAD
// is read without a body. Fails when no complete answer arrives within
// `limit`.
Result<HttpAnswer> httpExchange(const std::string& address, const std::string& raw,
                                bool head = false,
                                base::Duration limit = std::chrono::seconds(10));

// "METHOD path HTTP/1.1" with a Host header (left out when `host` is
// empty), the extra header lines ("Name: value"), Content-Length when there
// is a body, and the body.
std::string httpRequest(std::string_view method, std::string_view path, std::string_view host,
                        const std::vector<std::string>& headerLines = {},
                        std::string_view body = {});

}  // namespace testsupport
