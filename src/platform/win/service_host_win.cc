#include "platform/service_host.h"

#include <windows.h>

#include <mutex>

#include "base/utf8.h"
#include "platform/win/system_message_win.h"

namespace platform {
namespace {

// The dispatcher calls plain functions without a context of ours for
// ServiceMain, so the one service this process hosts is kept here for the
// life of runService.
struct Hosted {
  ServiceHandler* handler = nullptr;
  std::wstring name;
  SERVICE_STATUS_HANDLE statusHandle = nullptr;
  std::mutex mu;          // guards current
  ServiceStatus current;  // the status last reported
};
Hosted* hosted = nullptr;

void setStatus(Hosted& h, const ServiceStatus& status, DWORD exitCode, DWORD specificCode) {
  {
    std::lock_guard<std::mutex> lk(h.mu);
    h.current = status;
  }
  SERVICE_STATUS s{};
  s.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
  s.dwCurrentState = static_cast<DWORD>(status.state);
  s.dwControlsAccepted = status.accepts;
  s.dwWin32ExitCode = exitCode;
  s.dwServiceSpecificExitCode = specificCode;
  SetServiceStatus(h.statusHandle, &s);
}

class Reporter final : public ServiceReporter {
 public:
  explicit Reporter(Hosted& h) : h_(h) {}
  void report(const ServiceStatus& status) override { setStatus(h_, status, NO_ERROR, 0); }

 private:
  Hosted& h_;
};

DWORD WINAPI control(DWORD code, DWORD, void*, void* context) {
  Hosted& h = *static_cast<Hosted*>(context);
  ChangeRequest request;
  request.control = code;
  {
    std::lock_guard<std::mutex> lk(h.mu);
    request.current = h.current;
  }
  h.handler->changed(request);
  return NO_ERROR;
}

void WINAPI serviceMain(DWORD, LPWSTR*) {
  Hosted& h = *hosted;
  h.statusHandle = RegisterServiceCtrlHandlerExW(h.name.c_str(), control, &h);
  if (!h.statusHandle) return;
  Reporter reporter(h);
  ServiceExit exit = h.handler->execute(reporter);
  DWORD win32 = exit.serviceSpecific ? ERROR_SERVICE_SPECIFIC_ERROR : exit.code;
  DWORD specific = exit.serviceSpecific ? exit.code : 0;
  setStatus(h, ServiceStatus{ServiceState::kStopped, 0}, win32, specific);
}

}  // namespace

Status runService(const std::string& name, ServiceHandler& handler) {
  Hosted h;
  h.handler = &handler;
  h.name = base::widen(name);
  hosted = &h;
  SERVICE_TABLE_ENTRYW table[] = {{h.name.data(), serviceMain}, {nullptr, nullptr}};
  BOOL ok = StartServiceCtrlDispatcherW(table);
  DWORD err = GetLastError();
  hosted = nullptr;
  if (!ok) return Error(systemMessage(err));
  return {};
}

}  // namespace platform
