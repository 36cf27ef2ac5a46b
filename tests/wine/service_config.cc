// service_config.exe NAME: prints what the service manager holds for the
// service, one "key=value" line each: type, start, error, command, display,
// account, description, reset, actions (type/delay pairs), noncrash, state.
// Exit status 1 when the service cannot be opened.
#include <windows.h>

#include <cstdio>
#include <vector>

namespace {

void line(const char* key, const wchar_t* value) { std::printf("%s=%ls\n", key, value ? value : L""); }

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) return 2;
  SC_HANDLE scm = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
  if (!scm) return 1;
  SC_HANDLE s = OpenServiceW(scm, argv[1], SERVICE_QUERY_CONFIG | SERVICE_QUERY_STATUS);
  if (!s) return 1;
  DWORD need = 0;
  QueryServiceConfigW(s, nullptr, 0, &need);
  std::vector<BYTE> buf(need);
  auto* qc = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buf.data());
  if (!QueryServiceConfigW(s, qc, need, &need)) return 1;
  std::printf("type=%lu\nstart=%lu\nerror=%lu\n", qc->dwServiceType, qc->dwStartType, qc->dwErrorControl);
  line("command", qc->lpBinaryPathName);
  line("display", qc->lpDisplayName);
  line("account", qc->lpServiceStartName);

  need = 0;
  QueryServiceConfig2W(s, SERVICE_CONFIG_DESCRIPTION, nullptr, 0, &need);
  std::vector<BYTE> desc(need + 16);
  if (QueryServiceConfig2W(s, SERVICE_CONFIG_DESCRIPTION, desc.data(), static_cast<DWORD>(desc.size()), &need))
    line("description", reinterpret_cast<SERVICE_DESCRIPTIONW*>(desc.data())->lpDescription);

  need = 0;
  QueryServiceConfig2W(s, SERVICE_CONFIG_FAILURE_ACTIONS, nullptr, 0, &need);
  std::vector<BYTE> fa(need + 16);
  if (QueryServiceConfig2W(s, SERVICE_CONFIG_FAILURE_ACTIONS, fa.data(), static_cast<DWORD>(fa.size()), &need)) {
    auto* f = reinterpret_cast<SERVICE_FAILURE_ACTIONSW*>(fa.data());
    std::printf("reset=%lu\nactions=", f->dwResetPeriod);
    for (DWORD i = 0; i < f->cActions; ++i)
      std::printf("%s%d/%lu", i ? "," : "", static_cast<int>(f->lpsaActions[i].Type), f->lpsaActions[i].Delay);
    std::printf("\n");
  }
  SERVICE_FAILURE_ACTIONS_FLAG flag{};
  if (QueryServiceConfig2W(s, SERVICE_CONFIG_FAILURE_ACTIONS_FLAG, reinterpret_cast<BYTE*>(&flag), sizeof flag, &need))
    std::printf("noncrash=%d\n", flag.fFailureActionsOnNonCrashFailures ? 1 : 0);

  SERVICE_STATUS st{};
  if (QueryServiceStatus(s, &st)) std::printf("state=%lu\n", st.dwCurrentState);
  CloseServiceHandle(s);
  CloseServiceHandle(scm);
  return 0;
}
