#include "agent/agent.h"
#include "agent/machine/identity.h"

namespace agent {

Status newPassword(Agent& a) {
  const std::string code = randomDigits(8);
  // The unattended switch may be saving at the same moment: the stored flag
  // is the one current when this save runs.
  if (!updateIdentity(a, [&code](Identity& id) { id.Password = code; }).ok())
    return Error("não foi possível gravar a nova senha");
  std::string relay, accessKey;
  bool sharing = false;
  {
    std::lock_guard lock(a.mu);
    relay = a.relay;
    accessKey = a.accessKey;
    sharing = a.cancel != nullptr;
  }
  // A new start rebuilds the relay connection: the current viewer ends and
  // new handshakes prove the new code.
  if (sharing) return a.start(relay, accessKey);
  return {};
}

}  // namespace agent
