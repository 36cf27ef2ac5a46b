#pragma once

// Name look-up for the Asio clients on Linux (the relay link and the HTTPS
// client). getaddrinfo cannot be cancelled and may hang for as long as a
// slow DNS server keeps it, so it never runs on a thread that a stop, a
// deadline or the end of the process has to wait for.

#include <utility>  // before Asio: Boost 1.74's awaitable.hpp needs it

#include <boost/asio/ip/tcp.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/sync.h"

namespace platform {

class HttpsClient;
class Transport;

using Endpoints = std::vector<boost::asio::ip::tcp::endpoint>;

// A blocking look-up of the TCP addresses of `host` for `port`. It may take
// any time or never return; its error is the cause alone ("nome não
// encontrado").
using NameResolver = std::function<Result<Endpoints>(const std::string& host, uint16_t port)>;

// The system's resolver (getaddrinfo), the one the clients use by default.
Result<Endpoints> systemLookUp(const std::string& host, uint16_t port);

// Runs `resolve` on a thread of its own and waits for its answer, for
// `stop` (may be null) or for `deadline`, whichever comes first; nullopt
// when the look-up was given up. A look-up given up on runs to its end by
// itself and its answer is dropped: the thread holds nothing of the
// caller's, so nothing (a stop, the destruction of a client, the end of
// the process) waits for it.
std::optional<Result<Endpoints>> lookUpName(const NameResolver& resolve, const std::string& host, uint16_t port,
                                            const base::Signal* stop, base::TimePoint deadline);

// The Linux clients with another resolver than the system's (tests).
std::unique_ptr<Transport> makeTransportWith(NameResolver resolve);
std::unique_ptr<HttpsClient> makeHttpsClientWith(NameResolver resolve);

}  // namespace platform
