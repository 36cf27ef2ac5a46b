#include "agent/install/install.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "agent/machine/install_paths.h"
#include "agent/build_settings.h"
#include "base/path.h"
#include "fakes/fake_install_system.h"

namespace agent {
namespace {

using fakes::FakeInstallSystem;
using namespace std::chrono_literals;

const std::string kFrom = "C:\\Users\\ana\\AppData\\Roaming\\Tellvane\\identity.json";

std::string installedIdentity() { return base::join(machineDataDir(), "identity.json", base::PathStyle::kWindows); }

// The log without the polling of a stopping service.
std::vector<std::string> steps(const FakeInstallSystem& sys) {
  std::vector<std::string> out;
  for (const std::string& s : sys.log) {
    if (s != "service state" && s.rfind("sleep ", 0) != 0) out.push_back(s);
  }
  return out;
}

FakeInstallSystem standaloneCopy() {
  FakeInstallSystem sys;
  sys.files[sys.exe] = std::string(3000, 'x');
  sys.files[kFrom] = R"({"id":"123456789012"})";
  return sys;
}

TEST(Install, AFirstInstallationRunsTheStepsInOrderAndKeepsTheStandaloneIdentity) {
  FakeInstallSystem sys = standaloneCopy();
  Status s = doInstall(sys, kFrom);
  ASSERT_TRUE(s.ok()) << s.error().message();
  const std::string exe = installedExe();
  const std::vector<std::string> want = {
      "elevated", "exePath", "connect", "open MorvathRemote", "createDirs " + installDir(),
      "copy " + sys.exe + " " + exe, "prepareDataDir", "read " + kFrom, "write " + installedIdentity(),
      "create MorvathRemote", "service description", "service failureActions", "service nonCrash",
      "write " + showPanelMarker(), "key " + std::string(kUninstallKey),
      "set DisplayName=Lumesdale", "set Publisher=Morvath", std::string("set URLInfoAbout=") + build::makerUrl,
      std::string("set DisplayVersion=") + build::appVersion, "set DisplayIcon=" + exe,
      "set InstallLocation=" + installDir(), "set UninstallString=\"" + exe + "\" --uninstall",
      "dword NoModify=1", "dword NoRepair=1", "dword EstimatedSize=2", "service start"};
  EXPECT_EQ(steps(sys), want);

  EXPECT_EQ(sys.files[exe], sys.files[sys.exe]);
  EXPECT_EQ(sys.files[installedIdentity()], sys.files[kFrom]);
  EXPECT_EQ(sys.files[showPanelMarker()], "");
  ASSERT_TRUE(sys.service);
  const platform::ServiceConfig& c = sys.service->config;
  EXPECT_EQ(c.type, 0x10u);
  EXPECT_EQ(c.startType, 2u);
  EXPECT_EQ(c.errorControl, 1u);
  EXPECT_EQ(c.commandLine, "\"" + exe + "\" --service");
  EXPECT_EQ(c.displayName, "Lumesdale");
  EXPECT_EQ(c.account, "") << "LocalSystem";
  EXPECT_EQ(sys.service->description, "Mantém o Lumesdale pronto para receber conexões de suporte autorizadas.");
  EXPECT_EQ(sys.service->actions.resetPeriod, 86400s);
  EXPECT_EQ(sys.service->actions.restartDelays, (std::vector<std::chrono::milliseconds>{5s, 10s, 30s}));
  EXPECT_TRUE(sys.service->nonCrash);
  EXPECT_EQ(sys.service->state, platform::kServiceRunning);
}

// Over an existing installation: the service is stopped first, keeps what
// the table does not set, the machine's identity stays, and the installed
// exe running the installer (in another letter case) is not copied.
TEST(Install, AReinstallStopsTheServiceKeepsTheIdentityAndTheRestOfItsConfiguration) {
  FakeInstallSystem sys = standaloneCopy();
  sys.exe = "c:\\program files\\MORVATH REMOTE\\.\\Morvath Remote.exe";
  sys.files[installedIdentity()] = "a identidade instalada";
  sys.service.emplace();
  sys.service->statesUntilStopped = 3;
  sys.service->config = {0x10, 3, 0, "\"C:\\antigo.exe\" --service", "Antigo", "LocalSystem"};
  Status s = doInstall(sys, kFrom);
  ASSERT_TRUE(s.ok()) << s.error().message();
  const std::vector<std::string> log = steps(sys);
  auto at = [&](const std::string& step) { return std::find(log.begin(), log.end(), step) - log.begin(); };
  EXPECT_LT(at("service stop"), at("createDirs " + installDir()));
  EXPECT_EQ(at("copy " + sys.exe + " " + installedExe()), static_cast<long>(log.size())) << "nothing copied";
  EXPECT_EQ(at("read " + kFrom), static_cast<long>(log.size())) << "the standalone identity is not even read";
  EXPECT_EQ(sys.files[installedIdentity()], "a identidade instalada");
  EXPECT_LT(at("service changeConfig"), at("service failureActions"));
  const platform::ServiceConfig& c = sys.service->config;
  EXPECT_EQ(c.startType, 2u);
  EXPECT_EQ(c.commandLine, "\"" + installedExe() + "\" --service");
  EXPECT_EQ(c.displayName, "Lumesdale");
  EXPECT_EQ(c.errorControl, 0u) << "kept";
  EXPECT_EQ(c.account, "LocalSystem") << "kept";
  EXPECT_EQ(sys.service->state, platform::kServiceRunning) << "started again";
}

TEST(Install, EachFailingStepGivesItsTextAndTheIgnoredOnesDoNot) {
  const std::string dir = installDir();
  struct Case {
    int line;
    std::string step;
    std::string error;  // "" for a failure that the installation ignores
  };
  const Case cases[] = {
      {__LINE__, "exePath", "falha"},
      {__LINE__, "connect", "Gerenciador de Serviços: falha"},
      {__LINE__, "createDirs", "falha"},
      {__LINE__, "copy", "copiar para " + dir + ": falha"},
      {__LINE__, "prepareDataDir", "pasta de dados: falha"},
      {__LINE__, "create", "criar serviço: falha"},
      {__LINE__, "key", "registro de desinstalação: falha"},
      {__LINE__, "set URLInfoAbout=" + std::string(build::makerUrl), "registro de desinstalação: falha"},
      {__LINE__, "service start", "falha"},
      {__LINE__, "read", ""},
      {__LINE__, "write " + installedIdentity(), ""},
      {__LINE__, "service failureActions", ""},
      {__LINE__, "service nonCrash", ""},
      {__LINE__, "write " + showPanelMarker(), ""},
      {__LINE__, "dword", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    FakeInstallSystem sys = standaloneCopy();
    sys.failing.emplace(c.step, Error("falha"));
    Status s = doInstall(sys, kFrom);
    if (c.error.empty()) {
      EXPECT_TRUE(s.ok()) << s.error().message();
      EXPECT_EQ(sys.log.back(), "service start");
    } else {
      ASSERT_FALSE(s.ok());
      EXPECT_EQ(s.error().message(), c.error);
    }
  }
}

TEST(Install, AnExistingServiceWhoseConfigurationCannotBeWrittenFailsUnchanged) {
  for (const std::string step : {"service config", "service changeConfig", "service description"}) {
    SCOPED_TRACE(step);
    FakeInstallSystem sys = standaloneCopy();
    sys.service.emplace();
    sys.failing.emplace(step, Error("negado"));
    Status s = doInstall(sys, "");
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().message(), "negado");
  }
}

TEST(Install, WithoutElevationNothingIsTouched) {
  FakeInstallSystem sys = standaloneCopy();
  sys.isElevated = false;
  Status s = doInstall(sys, kFrom);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().message(), "é preciso permissão de administrador");
  EXPECT_EQ(sys.log, std::vector<std::string>{"elevated"});
}

// A service that never reports stopped is given 40 looks 250 ms apart.
TEST(StopService, WaitsForTheStopBoundedAndNotAtAllForAStoppedService) {
  struct Case {
    int line;
    std::uint32_t state;
    int statesUntilStopped;
    bool stopSent;
    int sleeps;
  };
  const Case cases[] = {
      {__LINE__, platform::kServiceStopped, 1, false, 0},
      {__LINE__, platform::kServiceRunning, 3, true, 2},
      {__LINE__, platform::kServiceRunning, 1000, true, 40},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    FakeInstallSystem sys;
    sys.service.emplace();
    sys.service->state = c.state;
    sys.service->statesUntilStopped = c.statesUntilStopped;
    auto scm = sys.connectServices();
    auto service = (*scm)->open("MorvathRemote");
    stopService(**service, [&](std::chrono::milliseconds d) { sys.sleep(d); });
    EXPECT_EQ(std::count(sys.log.begin(), sys.log.end(), "service stop"), c.stopSent ? 1 : 0);
    EXPECT_EQ(std::count(sys.log.begin(), sys.log.end(), "sleep 250"), c.sleeps);
  }
}

FakeInstallSystem installedCopy() {
  FakeInstallSystem sys;
  sys.exe = installedExe();
  sys.service.emplace();
  sys.files[installedExe()] = "exe";
  sys.inUse.insert(installedExe());
  sys.files[installedExeOld()] = "old";
  sys.files[installedIdentity()] = "id";
  sys.files[base::join(updateDir(), "pendente.json", base::PathStyle::kWindows)] = "{}";
  return sys;
}

// The running installed exe removes itself: it and then its folder go at
// the next restart, and everything else now.
TEST(Uninstall, RemovesInItsOrderAndSchedulesWhatIsInUse) {
  FakeInstallSystem sys = installedCopy();
  Status s = doUninstall(sys);
  ASSERT_TRUE(s.ok()) << s.error().message();
  const std::vector<std::string> want = {"elevated",
                                         "connect",
                                         "open MorvathRemote",
                                         "service stop",
                                         "service remove",
                                         "deleteKey " + std::string(kUninstallKey),
                                         "removeTree " + machineDataDir(),
                                         "removeTree " + updateDir(),
                                         "removeFile " + installedExeOld(),
                                         "removeFile " + installedExeFailed(),
                                         "removeFile " + installedExe(),
                                         "restart " + installedExe(),
                                         "removeFolder " + installDir(),
                                         "restart " + installDir()};
  EXPECT_EQ(steps(sys), want);
  EXPECT_FALSE(sys.service);
  EXPECT_FALSE(sys.files.count(installedIdentity()));
  EXPECT_FALSE(sys.files.count(installedExeOld()));
}

TEST(Uninstall, OnlyAMissingElevationFailsIt) {
  FakeInstallSystem sys = installedCopy();
  for (const char* step : {"connect", "deleteKey", "removeTree", "removeFile", "removeFolder", "restart"})
    sys.failing.emplace(step, Error("falha"));
  EXPECT_TRUE(doUninstall(sys).ok());

  FakeInstallSystem plain = installedCopy();
  plain.isElevated = false;
  Status s = doUninstall(plain);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().message(), "é preciso permissão de administrador");
  EXPECT_EQ(plain.log, std::vector<std::string>{"elevated"});
}

}  // namespace
}  // namespace agent
