#pragma once

// What the relay link and the HTTPS client share on Linux: Asio's
// coroutine plumbing, the Portuguese texts of network errors, the CONNECT
// tunnel through a proxy, and the TLS checks of the server's certificate.

#include <utility>  // before Asio: Boost 1.74's awaitable.hpp needs it

#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <boost/asio.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <optional>
#include <string>

#include "base/base64.h"
#include "base/error.h"
#include "platform/proxy.h"
#include "platform/relay_address.h"

namespace platform::asio_client {

namespace net = boost::asio;
namespace ssl = boost::asio::ssl;
using error_code = boost::system::error_code;

// Bound on a proxy's answer to CONNECT.
inline constexpr size_t kProxyHeaderMax = 16 * 1024;

inline auto redirect(error_code& ec) { return net::redirect_error(net::use_awaitable, ec); }

// The system's text for a network error, in Portuguese for the common ones.
inline Error networkError(const error_code& ec) {
  if (ec == net::error::connection_refused) return Error("conexão recusada");
  if (ec == net::error::timed_out) return Error("tempo esgotado");
  if (ec == net::error::host_unreachable || ec == net::error::network_unreachable) return Error("rede inacessível");
  if (ec == net::error::host_not_found || ec == net::error::host_not_found_try_again)
    return Error("nome não encontrado");
  return Error(ec.message());
}

// Asks the proxy on `sock` for a tunnel to `target`. The client speaks
// first once the tunnel is open, so nothing may follow the proxy's answer.
template <class Socket>
net::awaitable<std::optional<Error>> openTunnel(Socket& sock, const RelayAddress& target, const ProxyServer& proxy) {
  std::string request = "CONNECT " + target.hostPort() + " HTTP/1.1\r\nHost: " + target.hostPort() + "\r\n";
  if (proxy.user)
    request += "Proxy-Authorization: Basic " + base::base64Encode(*proxy.user + ":" + proxy.password) + "\r\n";
  request += "\r\n";
  error_code ec;
  co_await net::async_write(sock, net::buffer(request), redirect(ec));
  if (ec) co_return networkError(ec);
  std::string head;
  size_t n = co_await net::async_read_until(sock, net::dynamic_buffer(head, kProxyHeaderMax), "\r\n\r\n", redirect(ec));
  if (ec == net::error::not_found) co_return Error("resposta inválida");
  if (ec) co_return networkError(ec);
  if (head.size() != n) co_return Error("resposta inválida");
  std::string line = head.substr(0, head.find("\r\n"));
  size_t sp = line.find(' ');
  if (!line.starts_with("HTTP/1.") || sp == std::string::npos) co_return Error("resposta inválida");
  std::string status = line.substr(sp + 1);
  if (!status.starts_with("200") || (status.size() > 3 && status[3] != ' ')) co_return Error("resposta " + status);
  co_return std::nullopt;
}

// The client handshake on `stream` (an ssl::stream made on `context`),
// trusting the default verify paths (SSL_CERT_FILE and SSL_CERT_DIR choose
// them) and checking the certificate against `host`.
template <class Stream>
net::awaitable<std::optional<Error>> tlsHandshake(ssl::context& context, Stream& stream, const std::string& host) {
  error_code ec;
  SSL_CTX_set_min_proto_version(context.native_handle(), TLS1_2_VERSION);
  context.set_default_verify_paths(ec);
  if (ec) co_return Error("certificados do sistema: " + ec.message());
  stream.set_verify_mode(ssl::verify_peer);
  SSL* ssl = stream.native_handle();
  X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
  // IP literals are checked against the certificate's IP entries and are
  // not sent as SNI (RFC 6066 allows only names there).
  if (parseIpAddress(host)) {
    X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str());
  } else {
    SSL_set_tlsext_host_name(ssl, host.c_str());
    X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    X509_VERIFY_PARAM_set1_host(param, host.c_str(), host.size());
  }
  co_await stream.async_handshake(ssl::stream_base::client, redirect(ec));
  if (ec) {
    long verify = SSL_get_verify_result(ssl);
    if (verify != X509_V_OK) co_return Error("certificado recusado", Error(X509_verify_cert_error_string(verify)));
    co_return networkError(ec);
  }
  co_return std::nullopt;
}

}  // namespace platform::asio_client
