#include "platform/transport.h"

#include "platform/relay_address.h"

namespace platform {

Result<std::unique_ptr<Connection>> Transport::dial(const std::string& url, const DialOptions& options,
                                                    const base::Signal* stop) {
  Result<RelayAddress> target = parseRelayAddress(url);
  if (!target.ok()) return Error(kDialContext, target.error());
  return dial(*target, options, stop);
}

}  // namespace platform
