#include "platform/linux/name_lookup_linux.h"

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <thread>

namespace platform {
namespace {

// What a look-up thread and its caller share; whichever lets go last frees it.
struct PendingLookUp {
  base::Signal done;
  std::optional<Result<Endpoints>> answer;  // written before done closes
};

}  // namespace

Result<Endpoints> systemLookUp(const std::string& host, uint16_t port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* list = nullptr;
  const std::string service = std::to_string(port);
  const int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &list);
  if (rc == EAI_SYSTEM) return Error(std::system_category().message(errno));
  if (rc == EAI_MEMORY) return Error(std::system_category().message(ENOMEM));
  if (rc != 0) return Error("nome não encontrado");
  Endpoints found;
  for (const addrinfo* ai = list; ai != nullptr; ai = ai->ai_next) {
    if (ai->ai_family != AF_INET && ai->ai_family != AF_INET6) continue;
    boost::asio::ip::tcp::endpoint e;
    if (ai->ai_addrlen > e.capacity()) continue;
    std::memcpy(e.data(), ai->ai_addr, ai->ai_addrlen);
    e.resize(ai->ai_addrlen);
    found.push_back(e);
  }
  ::freeaddrinfo(list);
  if (found.empty()) return Error("nome não encontrado");
  return found;
}

std::optional<Result<Endpoints>> lookUpName(const NameResolver& resolve, const std::string& host, uint16_t port,
                                            const base::Signal* stop, base::TimePoint deadline) {
  if (stop != nullptr && stop->closed()) return std::nullopt;
  auto pending = std::make_shared<PendingLookUp>();
  try {
    // Detached on purpose: getaddrinfo cannot be interrupted, and a thread
    // that someone joins would hand its hang on to them.
    std::thread([pending, resolve, host, port] {
      std::optional<Result<Endpoints>> answer;
      try {
        answer.emplace(resolve(host, port));
      } catch (...) {
        answer.emplace(Error("erro interno"));
      }
      pending->answer = std::move(answer);
      pending->done.close();
    }).detach();
  } catch (const std::system_error&) {
    return Result<Endpoints>(Error("erro interno"));
  }
  if (base::waitAny({&pending->done, stop}, deadline) != 0) return std::nullopt;
  return std::move(pending->answer);
}

}  // namespace platform
