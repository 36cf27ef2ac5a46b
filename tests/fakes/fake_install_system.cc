#include "fakes/fake_install_system.h"

namespace fakes {
namespace {

class ServiceFake final : public platform::Service {
 public:
  explicit ServiceFake(FakeInstallSystem& sys) : sys_(sys) {}

  Result<std::uint32_t> state() override {
    if (auto e = sys_.fail("service", "state")) return *e;
    FakeInstallSystem::FakeService& s = *sys_.service;
    if (s.state != platform::kServiceStopped && stopSent_ && --s.statesUntilStopped <= 0)
      s.state = platform::kServiceStopped;
    return s.state;
  }
  Status stop() override {
    if (auto e = sys_.fail("service", "stop")) return *e;
    stopSent_ = true;
    return {};
  }
  Result<platform::ServiceConfig> config() override {
    if (auto e = sys_.fail("service", "config")) return *e;
    return sys_.service->config;
  }
  Status changeConfig(const platform::ServiceConfig& c) override {
    if (auto e = sys_.fail("service", "changeConfig")) return *e;
    sys_.service->config = c;
    return {};
  }
  Status setDescription(const std::string& text) override {
    if (auto e = sys_.fail("service", "description")) return *e;
    sys_.service->description = text;
    return {};
  }
  Status setFailureActions(const platform::FailureActions& a) override {
    if (auto e = sys_.fail("service", "failureActions")) return *e;
    sys_.service->actions = a;
    return {};
  }
  Status setFailureActionsOnNonCrash(bool on) override {
    if (auto e = sys_.fail("service", "nonCrash")) return *e;
    sys_.service->nonCrash = on;
    return {};
  }
  Status start() override {
    if (auto e = sys_.fail("service", "start")) return *e;
    sys_.service->state = platform::kServiceRunning;
    return {};
  }
  Status remove() override {
    if (auto e = sys_.fail("service", "remove")) return *e;
    sys_.service.reset();
    return {};
  }

 private:
  FakeInstallSystem& sys_;
  bool stopSent_ = false;
};

class ManagerFake final : public platform::ServiceManager {
 public:
  explicit ManagerFake(FakeInstallSystem& sys) : sys_(sys) {}
  Result<std::unique_ptr<platform::Service>> open(const std::string& name) override {
    if (auto e = sys_.fail("open", name)) return *e;
    if (!sys_.service) return Error("O serviço especificado não existe.");
    return std::unique_ptr<platform::Service>(std::make_unique<ServiceFake>(sys_));
  }
  Result<std::unique_ptr<platform::Service>> create(const std::string& name,
                                                     const platform::ServiceConfig& c) override {
    if (auto e = sys_.fail("create", name)) return *e;
    sys_.service.emplace();
    sys_.service->state = platform::kServiceStopped;
    sys_.service->config = c;
    return std::unique_ptr<platform::Service>(std::make_unique<ServiceFake>(sys_));
  }

 private:
  FakeInstallSystem& sys_;
};

class KeyFake final : public platform::RegistryKey {
 public:
  explicit KeyFake(FakeInstallSystem& sys) : sys_(sys) {}
  Status setString(const std::string& name, const std::string& value) override {
    if (auto e = sys_.fail("set", name + "=" + value)) return *e;
    sys_.values[name] = value;
    return {};
  }
  Status setDword(const std::string& name, std::uint32_t value) override {
    if (auto e = sys_.fail("dword", name + "=" + std::to_string(value))) return *e;
    sys_.values[name] = std::to_string(value);
    return {};
  }

 private:
  FakeInstallSystem& sys_;
};

}  // namespace

Result<std::unique_ptr<platform::ServiceManager>> FakeInstallSystem::connectServices() {
  if (auto e = fail("connect", "")) return *e;
  return std::unique_ptr<platform::ServiceManager>(std::make_unique<ManagerFake>(*this));
}

Result<std::unique_ptr<platform::RegistryKey>> FakeInstallSystem::createMachineKey(const std::string& subkey) {
  if (auto e = fail("key", subkey)) return *e;
  return std::unique_ptr<platform::RegistryKey>(std::make_unique<KeyFake>(*this));
}

}  // namespace fakes
