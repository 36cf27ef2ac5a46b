// service_config.exe NAME: prints what the service manager holds for the
// service, one "key=value" line each: type, start, error, command, display,
// account, description, reset, actions (type/delay pairs), noncrash, state.
// service_config.exe NAME COMMAND START: first gives the service that
// command line and start type (ChangeServiceConfigW), as an older
// installation would have left it. Exit status 1 when the service cannot
// be opened or changed.
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

namespace {

// UTF-8, whatever the console's code page.
void line(const char* key, const wchar_t* value) {
  std::string utf8;
  if (value && *value) {
    int n = WideCharToMultiByte(CP_UTF8, 0, value, -1, nullptr, 0, nullptr, nullptr);
    utf8.resize(static_cast<size_t>(n));
    WideCharToMultiByte(CP_UTF8, 0, value, -1, utf8.data(), n, nullptr, nullptr);
    utf8.resize(static_cast<size_t>(n - 1));
  }
  std::printf("%s=%s\n", key, utf8.c_str());
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) return 2;
  SC_HANDLE scm = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
  if (!scm) return 1;
  SC_HANDLE s = OpenServiceW(scm, argv[1], SERVICE_QUERY_CONFIG | SERVICE_QUERY_STATUS | SERVICE_CHANGE_CONFIG);
  if (!s) return 1;
  if (argc >= 4 && !ChangeServiceConfigW(s, SERVICE_NO_CHANGE, std::wcstoul(argv[3], nullptr, 10), SERVICE_NO_CHANGE,
                                         argv[2], nullptr, nullptr, nullptr, nullptr, nullptr, nullptr)) {
    return 1;
  }
  DWORD need = 0;
  QueryServiceConfigW(s, nullptr, 0, &need);
  std::vector<BYTE> buf(need);
  auto* qc = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buf.data());
  if (!QueryServiceConfigW(s, qc, need, &need)) return 1;
  std::printf("type=%lu\nstart=%lu\nerror=%lu\n", qc->dwServiceType, qc->dwStartType, qc->dwErrorControl);
  line("command", qc->lpBinaryPathName);
  line("display", qc->lpDisplayName);
  line("account", qc->lpServiceStartName);

  // Room enough for any of these records; Wine does not report the size
  // that a zero-sized query needs for every kind.
  std::vector<BYTE> desc(8192);
  if (QueryServiceConfig2W(s, SERVICE_CONFIG_DESCRIPTION, desc.data(), static_cast<DWORD>(desc.size()), &need))
    line("description", reinterpret_cast<SERVICE_DESCRIPTIONW*>(desc.data())->lpDescription);

  std::vector<BYTE> fa(8192);
  if (QueryServiceConfig2W(s, SERVICE_CONFIG_FAILURE_ACTIONS, fa.data(), static_cast<DWORD>(fa.size()), &need)) {
    auto* f = reinterpret_cast<SERVICE_FAILURE_ACTIONSW*>(fa.data());
    std::printf("reset=%lu\nactions=", f->dwResetPeriod);
    for (DWORD i = 0; i < f->cActions; ++i)
      std::printf("%s%d/%lu", i ? "," : "", static_cast<int>(f->lpsaActions[i].Type), f->lpsaActions[i].Delay);
    std::printf("\n");
  } else {
    std::printf("actions-error=%lu\n", GetLastError());
  }
  SERVICE_FAILURE_ACTIONS_FLAG flag{};
  if (QueryServiceConfig2W(s, SERVICE_CONFIG_FAILURE_ACTIONS_FLAG, reinterpret_cast<BYTE*>(&flag), sizeof flag, &need))
    std::printf("noncrash=%d\n", flag.fFailureActionsOnNonCrashFailures ? 1 : 0);
  else
    std::printf("noncrash-error=%lu\n", GetLastError());

  SERVICE_STATUS st{};
  if (QueryServiceStatus(s, &st)) std::printf("state=%lu\n", st.dwCurrentState);
  CloseServiceHandle(s);
  CloseServiceHandle(scm);
  return 0;
}
