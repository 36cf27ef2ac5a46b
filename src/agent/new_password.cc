#include "agent/agent.h"
#include "agent/identity.h"

namespace agent {

Status newPassword(Agent& a) {
  Identity next;
  std::string relay, accessKey;
  bool sharing = false;
  {
    std::lock_guard lock(a.mu);
    next = Identity{a.id, randomDigits(8), a.owner, a.unattended};
    relay = a.relay;
    accessKey = a.accessKey;
    sharing = a.cancel != nullptr;
  }
  if (!saveIdentity(next).ok()) return Error("não foi possível gravar a nova senha");
  {
    std::lock_guard lock(a.mu);
    a.code = next.Password;
  }
  // A new start rebuilds the relay connection: the current viewer ends and
  // new handshakes prove the new code.
  if (sharing) return a.start(relay, accessKey);
  return {};
}

}  // namespace agent
