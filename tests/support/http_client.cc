/*
 * Sends a prepared request over a fresh TCP connection and turns the single response into an
 * HttpAnswer. Connect, write and read are chained as callbacks on a local io_context, and the
 * first error in the chain ends it. The request text is sent exactly as given, so tests can also
 * pass bytes that httpRequest would not build.
 */
#include "support/http_client.h"

#include <utility>  // before Asio: Boost 1.74 misses it in awaitable.hpp

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "base/ascii.h"

namespace testsupport {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

}  // namespace

std::string HttpAnswer::header(std::string_view name) const {
  for (const auto& [n, v] : headers)
    if (base::equalFoldAscii(n, name)) return v;
  return "";
}

bool HttpAnswer::has(std::string_view name) const {
  for (const auto& [n, v] : headers)
    if (base::equalFoldAscii(n, name)) return true;
  return false;
}

Result<HttpAnswer> httpExchange(const std::string& address, const std::string& raw, bool head,
                                base::Duration limit) {
  // The last colon separates the port, so "[::1]:8080" gives "[::1]" and "8080"; the brackets are
  // then removed for the resolver.
  size_t colon = address.rfind(':');
  if (colon == std::string::npos) return Error("endereço sem porta: " + address);
  std::string host = address.substr(0, colon);
  if (host.size() >= 2 && host.front() == '[') host = host.substr(1, host.size() - 2);
  const std::string port = address.substr(colon + 1);

  asio::io_context ioc;
  beast::tcp_stream stream(ioc);
  beast::flat_buffer buffer;
  http::response_parser<http::string_body> parser;
  parser.body_limit(64 << 20);
  // An answer to HEAD may announce a Content-Length without sending a body; unless told to skip
  // it, the parser would wait for those bytes.
  parser.skip(head);
  beast::error_code failure;
  tcp::resolver resolver(ioc);
  beast::error_code ec;
  auto endpoints = resolver.resolve(host, port, ec);
  if (ec) return Error("resolver: " + ec.message());

  // One deadline for the whole exchange.
  stream.expires_after(limit);
  stream.async_connect(endpoints, [&](beast::error_code e, const tcp::endpoint&) {
    if (e) {
      failure = e;
      return;
    }
    asio::async_write(stream, asio::buffer(raw), [&](beast::error_code e2, size_t) {
      if (e2) {
        failure = e2;
        return;
      }
      http::async_read(stream, buffer, parser,
                       [&](beast::error_code e3, size_t) { failure = e3; });
    });
  });
  // The callbacks run only inside this call, which returns when no work is left. That is why they
  // can capture the locals above by reference.
  ioc.run();
  if (failure) return Error("troca http: " + failure.message());

  HttpAnswer a;
  const auto& res = parser.get();
  a.status = static_cast<int>(res.result_int());
  for (const auto& f : res) {
    a.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
  }
  a.body = res.body();
  return a;
}

std::string httpRequest(std::string_view method, std::string_view path, std::string_view host,
                        const std::vector<std::string>& headerLines, std::string_view body) {
  std::string r = std::string(method) + " " + std::string(path) + " HTTP/1.1\r\n";
  if (!host.empty()) r += "Host: " + std::string(host) + "\r\n";
  for (const std::string& h : headerLines) r += h + "\r\n";
  // A POST with an empty body still states "Content-Length: 0"; other methods leave the line out
  // when there is no body.
  if (!body.empty() || method == "POST") r += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  r += "\r\n";
  r += body;
  return r;
}

}  // namespace testsupport
