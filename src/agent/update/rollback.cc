#include "agent/update/rollback.h"

#include <chrono>
#include <memory>

#include "agent/install/install.h"
#include "platform/file_io.h"

namespace agent {
namespace {

bool missing(const Status& s) { return !s.ok() && s.error().is(platform::fileNotFound()); }

// The version that failed is refused from now on and the record goes.
void refuse(UpdateSystem& sys, const UpdatePaths& p, const Pending& record) {
  (void)sys.writeFile(p.refused(), record.To);
  (void)sys.removeFile(p.pending());
}

bool renameWithRetries(UpdateSystem& sys, const UpdateTimings& t, const std::string& from, const std::string& to) {
  for (int i = 0; i < t.renameTries; ++i) {
    if (sys.rename(from, to).ok()) return true;
    sys.sleep(t.renamePause);
  }
  return false;
}

}  // namespace

bool confirmUpdate(UpdateSystem& sys, const UpdateSettings& settings, const std::function<bool()>& healthy) {
  const UpdatePaths& p = settings.paths;
  std::optional<Pending> record = readPending(sys, p);
  if (!record) return false;
  const base::SystemTime now = sys.now();
  if (record->To != settings.version) {
    // Left by an update that did not come up and was undone by hand, or
    // a crash between the record and the swap.
    if (now - record->At > settings.timings.staleRecord) (void)sys.removeFile(p.pending());
    return false;
  }
  if (!record->Healthy) {
    if (!healthy()) {
      if (record->NeedsRollback(now - settings.timings.selfRollbackGrace, settings.timings.rollbackAfter)) {
        return selfRollback(sys, settings, *record);
      }
      return false;
    }
    record->Healthy = true;
    if (!writePending(sys, p, *record).ok()) return false;  // the next tick tries again
    sys.log("versão " + settings.version + " confirmada");
  }
  if (Status s = sys.removeFile(p.previous); !s.ok() && !missing(s)) return false;
  (void)sys.removeFile(p.pending());
  return false;
}

bool selfRollback(UpdateSystem& sys, const UpdateSettings& settings, const Pending& record) {
  const UpdatePaths& p = settings.paths;
  if (!sys.exists(p.previous)) {
    (void)sys.removeFile(p.pending());
    return false;
  }
  (void)sys.removeFile(p.failed);
  if (!sys.rename(p.exe, p.failed).ok()) return false;
  if (!sys.rename(p.previous, p.exe).ok()) {
    (void)sys.rename(p.failed, p.exe);
    return false;
  }
  refuse(sys, p, record);
  sys.log("versão " + record.To + " sem saúde no prazo; voltando para " + record.From);
  return true;
}

void rollback(UpdateSystem& sys, const UpdateSettings& settings, const Pending& record) {
  const UpdatePaths& p = settings.paths;
  if (!sys.exists(p.previous)) return;
  Result<std::unique_ptr<platform::Service>> service = sys.openService();
  if (!service.ok()) return;
  platform::Service& svc = **service;
  stopService(svc, [&](std::chrono::milliseconds d) { sys.sleep(d); });
  (void)sys.removeFile(p.failed);
  if (!renameWithRetries(sys, settings.timings, p.exe, p.failed)) {
    (void)svc.start();
    return;
  }
  if (!sys.rename(p.previous, p.exe).ok()) {
    (void)sys.rename(p.failed, p.exe);
    (void)svc.start();
    return;
  }
  refuse(sys, p, record);
  sys.log("versão " + record.To + " não subiu; voltou para " + record.From);
  (void)svc.start();
}

void runWatchdog(UpdateSystem& sys, const UpdateSettings& settings) {
  for (;;) {
    sys.sleep(settings.timings.watchdogPoll);
    std::optional<Pending> record = readPending(sys, settings.paths);
    if (!record || record->Healthy) return;
    if (record->NeedsRollback(sys.now(), settings.timings.rollbackAfter)) {
      rollback(sys, settings, *record);
      return;
    }
  }
}

void runWatchdog() {
  std::unique_ptr<UpdateSystem> sys = makeUpdateSystem();
  // The watchdog reads the record and moves files; it needs no version,
  // relay or key.
  runWatchdog(*sys, installedUpdateSettings("", "", ""));
}

}  // namespace agent
