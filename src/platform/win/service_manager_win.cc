#include "platform/service_manager.h"

#include <windows.h>

#include <vector>

#include "base/utf8.h"
#include "platform/win/system_message_win.h"

namespace platform {
namespace {

Error scmError(const std::string& step) { return Error(step + ": " + systemMessage(GetLastError())); }

// Owns one service or service-manager handle (they close with
// CloseServiceHandle, not CloseHandle).
class ScHandle {
 public:
  explicit ScHandle(SC_HANDLE h) : h_(h) {}
  ~ScHandle() {
    if (h_) CloseServiceHandle(h_);
  }
  ScHandle(const ScHandle&) = delete;
  ScHandle& operator=(const ScHandle&) = delete;
  SC_HANDLE get() const { return h_; }

 private:
  SC_HANDLE h_;
};

class ServiceWin final : public Service {
 public:
  explicit ServiceWin(SC_HANDLE h) : h_(h) {}

  Result<std::uint32_t> state() override {
    SERVICE_STATUS st{};
    if (!QueryServiceStatus(h_.get(), &st)) return scmError("consultar serviço");
    return static_cast<std::uint32_t>(st.dwCurrentState);
  }

  Status stop() override {
    SERVICE_STATUS st{};
    if (!ControlService(h_.get(), SERVICE_CONTROL_STOP, &st)) return scmError("parar serviço");
    return {};
  }

  Result<ServiceConfig> config() override {
    DWORD needed = 0;
    QueryServiceConfigW(h_.get(), nullptr, 0, &needed);
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER) return scmError("ler configuração do serviço");
    std::vector<std::byte> buf(needed);
    auto* qc = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buf.data());
    if (!QueryServiceConfigW(h_.get(), qc, needed, &needed)) return scmError("ler configuração do serviço");
    auto text = [](const wchar_t* w) { return w ? base::narrow(w) : std::string(); };
    ServiceConfig c;
    c.type = qc->dwServiceType;
    c.startType = qc->dwStartType;
    c.errorControl = qc->dwErrorControl;
    c.commandLine = text(qc->lpBinaryPathName);
    c.displayName = text(qc->lpDisplayName);
    c.account = text(qc->lpServiceStartName);
    return c;
  }

  Status changeConfig(const ServiceConfig& c) override {
    const std::wstring cmd = base::widen(c.commandLine);
    const std::wstring name = base::widen(c.displayName);
    if (!ChangeServiceConfigW(h_.get(), c.type, c.startType, c.errorControl, cmd.c_str(), nullptr, nullptr,
                              nullptr, nullptr, nullptr, name.c_str())) {
      return scmError("alterar serviço");
    }
    return {};
  }

  Status setDescription(const std::string& text) override {
    std::wstring w = base::widen(text);
    SERVICE_DESCRIPTIONW d{w.data()};
    if (!ChangeServiceConfig2W(h_.get(), SERVICE_CONFIG_DESCRIPTION, &d)) return scmError("descrição do serviço");
    return {};
  }

  Status setFailureActions(const FailureActions& a) override {
    std::vector<SC_ACTION> actions;
    for (auto delay : a.restartDelays) actions.push_back(SC_ACTION{SC_ACTION_RESTART, static_cast<DWORD>(delay.count())});
    SERVICE_FAILURE_ACTIONSW fa{};
    fa.dwResetPeriod = static_cast<DWORD>(a.resetPeriod.count());
    fa.cActions = static_cast<DWORD>(actions.size());
    fa.lpsaActions = actions.data();
    if (!ChangeServiceConfig2W(h_.get(), SERVICE_CONFIG_FAILURE_ACTIONS, &fa)) return scmError("recuperação do serviço");
    return {};
  }

  Status setFailureActionsOnNonCrash(bool on) override {
    SERVICE_FAILURE_ACTIONS_FLAG flag{on ? TRUE : FALSE};
    if (!ChangeServiceConfig2W(h_.get(), SERVICE_CONFIG_FAILURE_ACTIONS_FLAG, &flag))
      return scmError("recuperação do serviço");
    return {};
  }

  Status start() override {
    if (!StartServiceW(h_.get(), 0, nullptr)) return scmError("iniciar serviço");
    return {};
  }

  Status remove() override {
    if (!DeleteService(h_.get())) return scmError("remover serviço");
    return {};
  }

 private:
  ScHandle h_;
};

class ServiceManagerWin final : public ServiceManager {
 public:
  explicit ServiceManagerWin(SC_HANDLE h) : h_(h) {}

  Result<std::unique_ptr<Service>> open(const std::string& name) override {
    SC_HANDLE s = OpenServiceW(h_.get(), base::widen(name).c_str(), SERVICE_ALL_ACCESS);
    if (!s) return scmError("abrir serviço " + name);
    return std::unique_ptr<Service>(std::make_unique<ServiceWin>(s));
  }

  Result<std::unique_ptr<Service>> create(const std::string& name, const ServiceConfig& c) override {
    const std::wstring wname = base::widen(name);
    const std::wstring display = base::widen(c.displayName);
    const std::wstring cmd = base::widen(c.commandLine);
    const std::wstring account = base::widen(c.account);
    SC_HANDLE s = CreateServiceW(h_.get(), wname.c_str(), display.c_str(), SERVICE_ALL_ACCESS, c.type, c.startType,
                                 c.errorControl, cmd.c_str(), nullptr, nullptr, nullptr,
                                 c.account.empty() ? nullptr : account.c_str(), nullptr);
    if (!s) return Error(systemMessage(GetLastError()));
    return std::unique_ptr<Service>(std::make_unique<ServiceWin>(s));
  }

 private:
  ScHandle h_;
};

}  // namespace

Result<std::unique_ptr<ServiceManager>> connectServiceManager() {
  SC_HANDLE h = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  if (!h) return Error(systemMessage(GetLastError()));
  return std::unique_ptr<ServiceManager>(std::make_unique<ServiceManagerWin>(h));
}

}  // namespace platform
