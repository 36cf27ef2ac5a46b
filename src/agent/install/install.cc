#include "agent/install/install.h"

#include <cstdint>
#include <memory>
#include <optional>

#include "agent/install/install_system.h"
#include "agent/machine/install_paths.h"
#include "agent/build_settings.h"
#include "base/path.h"
#include "platform/service_manager.h"

namespace agent {
namespace {

constexpr std::string_view kDisplayName = "Lumesdale";
constexpr std::string_view kDescription = "Mantém o Lumesdale pronto para receber conexões de suporte autorizadas.";

// The service table: own process, automatic start, normal error control,
// LocalSystem (no account given), the quoted installed exe with --service.
platform::ServiceConfig serviceConfig() {
  platform::ServiceConfig c;
  c.type = platform::kServiceOwnProcess;
  c.startType = platform::kServiceAutoStart;
  c.errorControl = platform::kServiceErrorNormal;
  c.commandLine = "\"" + installedExe() + "\" --service";
  c.displayName = std::string(kDisplayName);
  return c;
}

// An existing service takes the table's display name, start type and
// command line over its own configuration; the rest stays as it is.
Status reconfigure(platform::Service& service) {
  Result<platform::ServiceConfig> current = service.config();
  if (!current.ok()) return current.error();
  platform::ServiceConfig c = *current;
  const platform::ServiceConfig table = serviceConfig();
  c.displayName = table.displayName;
  c.startType = table.startType;
  c.commandLine = table.commandLine;
  if (Status s = service.changeConfig(c); !s.ok()) return s;
  return service.setDescription(std::string(kDescription));
}

Result<std::unique_ptr<platform::Service>> createService(platform::ServiceManager& scm) {
  auto created = scm.create(std::string(kServiceName), serviceConfig());
  if (!created.ok()) return Error("criar serviço", created.error());
  // The description is not part of creation; a failure here leaves a
  // working service.
  (void)(*created)->setDescription(std::string(kDescription));
  return created;
}

// A standalone copy's identity becomes the installed one only when there
// is none yet: a reinstall keeps the machine's ID and code.
void takeOverIdentity(InstallSystem& sys, const std::string& from) {
  const std::string installed = base::join(machineDataDir(), "identity.json", base::PathStyle::kWindows);
  if (from.empty() || sys.exists(installed)) return;
  Result<std::string> data = sys.readFile(from);
  if (data.ok()) (void)sys.writeFile(installed, *data);
}

}  // namespace

void stopService(platform::Service& service, const std::function<void(std::chrono::milliseconds)>& sleep) {
  Result<std::uint32_t> state = service.state();
  if (!state.ok() || *state == platform::kServiceStopped) return;
  (void)service.stop();
  for (int i = 0; i < 40; ++i) {
    state = service.state();
    if (!state.ok() || *state == platform::kServiceStopped) return;
    sleep(std::chrono::milliseconds(250));
  }
}

void setRecovery(platform::Service& service) {
  using std::chrono::seconds;
  platform::FailureActions actions;
  actions.resetPeriod = seconds(86400);
  actions.restartDelays = {seconds(5), seconds(10), seconds(30)};
  (void)service.setFailureActions(actions);
  // The service ends itself with a service-specific code after an update,
  // which is not a crash: the restart must apply to it too.
  (void)service.setFailureActionsOnNonCrash(true);
}

Status registerUninstall(InstallSystem& sys) {
  auto key = sys.createMachineKey(std::string(kUninstallKey));
  if (!key.ok()) return key.error();
  const std::string exe = installedExe();
  const std::optional<std::uint64_t> size = sys.fileSize(exe);
  const std::pair<const char*, std::string> strings[] = {
      {"DisplayName", "Lumesdale"},
      {"Publisher", "Morvath"},
      {"URLInfoAbout", build::makerUrl},
      {"DisplayVersion", build::appVersion},
      {"DisplayIcon", exe},
      {"InstallLocation", installDir()},
      {"UninstallString", "\"" + exe + "\" --uninstall"},
  };
  for (const auto& [name, value] : strings) {
    if (Status s = (*key)->setString(name, value); !s.ok()) return s;
  }
  (void)(*key)->setDword("NoModify", 1);
  (void)(*key)->setDword("NoRepair", 1);
  (void)(*key)->setDword("EstimatedSize", static_cast<std::uint32_t>(size.value_or(0) / 1024));
  return {};
}

Status doInstall(InstallSystem& sys, const std::string& from) {
  if (!sys.elevated()) return Error("é preciso permissão de administrador");
  Result<std::string> self = sys.executablePath();
  if (!self.ok()) return self.error();
  auto scm = sys.connectServices();
  if (!scm.ok()) return Error("Gerenciador de Serviços", scm.error());
  auto sleep = [&sys](std::chrono::milliseconds d) { sys.sleep(d); };
  std::unique_ptr<platform::Service> service;
  if (auto opened = (*scm)->open(std::string(kServiceName)); opened.ok()) {
    service = std::move(*opened);
    stopService(*service, sleep);  // its session helper ends with it
  }
  if (Status s = sys.createDirs(installDir()); !s.ok()) return s;
  if (!base::sameWindowsPath(*self, installedExe())) {
    if (Status s = sys.copyFile(*self, installedExe()); !s.ok()) return Error("copiar para " + installDir(), s.error());
  }
  if (Status s = sys.prepareDataDir(); !s.ok()) return Error("pasta de dados", s.error());
  takeOverIdentity(sys, from);
  if (service) {
    if (Status s = reconfigure(*service); !s.ok()) return s;
  } else {
    auto created = createService(**scm);
    if (!created.ok()) return created.error();
    service = std::move(*created);
  }
  setRecovery(*service);
  (void)sys.writeFile(showPanelMarker(), "");
  if (Status s = registerUninstall(sys); !s.ok()) return Error("registro de desinstalação", s.error());
  return service->start();
}

}  // namespace agent
