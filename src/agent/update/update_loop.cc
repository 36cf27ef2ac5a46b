#include "agent/update/update_loop.h"

#include "agent/update/check_update.h"
#include "agent/update/pending.h"

namespace agent {
namespace {

base::Duration draw(UpdateSystem& sys, const Jitter& j) { return j.base + j.step * sys.randomBelow(j.steps); }

// Left-overs of earlier updates; failures change nothing.
void removeLeftovers(UpdateSystem& sys, const UpdatePaths& p) {
  // ".old" is kept while a swap is unconfirmed: a rollback needs it.
  if (!readPending(sys, p)) (void)sys.removeFile(p.previous);
  (void)sys.removeFile(p.failed);
  (void)sys.removeFile(p.partial());
}

}  // namespace

void updateLoop(UpdateHost& host, UpdateSystem& sys, const UpdateSettings& settings) {
  const UpdateTimings& t = settings.timings;
  removeLeftovers(sys, settings.paths);
  base::Duration wait = draw(sys, t.firstCheck);
  for (;;) {
    if (!host.wait(wait)) return;
    bool reserved = false;
    Result<bool> installed = checkUpdate(sys, settings, [&] {
      reserved = host.reserve();
      return reserved;
    });
    const bool swapped = installed.ok() && *installed;
    if (reserved && !swapped && !host.released()) return;
    if (!installed.ok() && installed.error() == errHelperActive()) {
      do {
        if (!host.wait(t.helperLook)) return;
      } while (host.userLoggedOn());
      wait = t.afterHelper;
      continue;
    }
    if (!installed.ok()) {
      sys.log("atualização: " + installed.error().message());
    } else if (swapped) {
      host.restart();
      return;
    }
    wait = draw(sys, t.laterCheck);
  }
}

}  // namespace agent
