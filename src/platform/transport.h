#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/sync.h"
#include "platform/proxy.h"

namespace platform {

// The relay's WebSocket link. One reader thread calls read while any other
// thread may call write; close may be called from anywhere, at any time,
// and wakes a blocked read. Implementations never hold a lock across a
// blocking network call. Pings from the peer are answered while a read is
// waiting. Once the link has ended, every call fails at once with the
// reason it ended: "conexão fechada" (close), "conexão encerrada pelo
// servidor" (close frame, end of the TCP stream), "tempo esgotado na
// leitura", "tempo esgotado no envio", "mensagem grande demais", or the
// network's error after "ler do servidor: " / "enviar ao servidor: ".
class Connection {
 public:
  enum class Kind { kText, kBinary };
  struct Frame {
    Kind kind = Kind::kText;
    std::string data;
  };

  virtual ~Connection() = default;

  // Waits for the next whole message. A deadline that passes closes the
  // link and returns an error; so does a message over the size bound.
  virtual Result<Frame> read(base::TimePoint deadline = base::kForever) = 0;
  // Sends one message; fails (and closes the link) when it has not gone
  // out within the write limit, counted from the call. Writers from
  // several threads go out one after the other, in the order of the calls.
  virtual Status write(Kind kind, std::string_view data) = 0;
  // Closes the network link without a closing handshake. Idempotent.
  virtual void close() = 0;
};

struct DialOptions {
  base::Duration handshakeLimit = std::chrono::seconds(45);
  base::Duration writeLimit = std::chrono::seconds(8);
  // Bound on one incoming message. The largest the protocol fixes is a
  // sealed clipboard text (about 1.5 MiB with escapes); file chunks from a
  // viewer have no fixed size, so the bound is generous.
  size_t maxMessage = 16u << 20;
  // The proxy variables to follow; unset means this process's environment,
  // read at each dial.
  std::optional<ProxyEnvironment> proxyEnvironment;
};

class Transport {
 public:
  virtual ~Transport() = default;
  // Opens the ws:// or wss:// address `target` (through the proxy of the
  // environment where one applies; see chooseProxy). Blocks the caller for
  // at most handshakeLimit, name look-up included; `stop` closing cancels a
  // dial in progress at once. wss:// is verified against the system's
  // trusted certificates and the host name. Errors read "conectar ao
  // servidor: <cause>".
  virtual Result<std::unique_ptr<Connection>> dial(const RelayAddress& target, const DialOptions& options,
                                                   const base::Signal* stop) = 0;
  // The same for an address still in text form, parsed first (a malformed
  // one fails with "conectar ao servidor: endereço do relay inválido").
  Result<std::unique_ptr<Connection>> dial(const std::string& url, const DialOptions& options,
                                           const base::Signal* stop);
};

std::unique_ptr<Transport> makeTransport();

}  // namespace platform
