#include "agent/service/service.h"

#include "agent/install/folder_acl.h"
#include "agent/install/install.h"
#include "agent/machine/install_paths.h"
#include "agent/service/service_run.h"
#include "agent/service/update_cycle.h"
#include "base/log.h"
#include "platform/paths.h"
#include "platform/service_host.h"
#include "platform/sessions.h"

namespace agent {
namespace {

#ifdef LUMESDALE_SERVICE_TEST
// The build for the service's own tests (Lumesdale-servicetest.exe) takes
// the user-defined control 200 ("sc control MorvathRemote 200") as the
// update cycle's restart request, through the same queue, so a test can
// end a run with (true, 3) without publishing an update.
class TestControls final : public platform::ServiceHandler {
 public:
  explicit TestControls(Service& service) : service_(service) {}
  void changed(const platform::ChangeRequest& request) override {
    if (request.control == 200) {
      service_.updateQueues().restart();
      return;
    }
    service_.changed(request);
  }
  platform::ServiceExit execute(platform::ServiceReporter& reporter) override { return service_.execute(reporter); }

 private:
  Service& service_;
};
#endif

}  // namespace

bool runServiceIfRequested(bool serviceFlag) {
  if (!serviceFlag || !platform::kInstallable) return false;
  std::unique_ptr<platform::Sessions> sessions = platform::makeSessions();
#ifdef LUMESDALE_UPDATE_TEST
  sessions = withoutUsers(std::move(sessions));
#endif
  ServiceDeps deps;
  deps.sessions = sessions.get();
  deps.grantDataDir = [](platform::TokenHandle t) { return grantDataDir(t); };
  deps.exe = installedExe();
  deps.installDir = installDir();
  deps.ensureRecovery = ensureRecovery;
  deps.registerUninstall = [] { return registerUninstall(); };
  // Made once the service's queues exist, and ended before them.
  UpdateCycle* cycle = nullptr;
  deps.startUpdateCycle = [&] { cycle->start(); };
  deps.confirmUpdate = [&](const std::function<bool()>& healthy) { return cycle->confirm(healthy); };
  Service service(std::move(deps));
  UpdateCycle updates(*sessions, service.updateQueues());
  cycle = &updates;
#ifdef LUMESDALE_SERVICE_TEST
  TestControls handler(service);
#else
  Service& handler = service;
#endif
  if (Status s = platform::runService(std::string(kServiceName), handler); !s.ok()) {
    base::logf("serviço: %s", s.error().message().c_str());
  }
  return true;
}

}  // namespace agent
