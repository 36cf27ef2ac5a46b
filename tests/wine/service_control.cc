// service_control NAME CODE: sends the control CODE (1 stop, or a
// user-defined one) to the service NAME, then asks QueryServiceStatusEx
// every 50 ms, for 20 s at most, until the service has stopped, and prints
// "<win32 exit code> <service-specific exit code>". Exit status 0 once it
// stopped, 1 otherwise (with the last state). One process does both, since
// Wine's service manager ends a second after its last service stops and
// the next Wine program starts the automatic services again.
#include <windows.h>

#include <cstdio>
#include <cwchar>

int wmain(int argc, wchar_t** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: service_control NAME CODE\n");
    return 2;
  }
  SC_HANDLE scm = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
  if (!scm) {
    std::fprintf(stderr, "OpenSCManagerW: %lu\n", GetLastError());
    return 1;
  }
  SC_HANDLE svc = OpenServiceW(scm, argv[1], SERVICE_STOP | SERVICE_QUERY_STATUS | SERVICE_USER_DEFINED_CONTROL);
  if (!svc) {
    std::fprintf(stderr, "OpenServiceW: %lu\n", GetLastError());
    return 1;
  }
  SERVICE_STATUS sent{};
  if (!ControlService(svc, static_cast<DWORD>(std::wcstoul(argv[2], nullptr, 10)), &sent)) {
    std::fprintf(stderr, "ControlService: %lu\n", GetLastError());
    return 1;
  }
  SERVICE_STATUS_PROCESS st{};
  for (int i = 0; i < 400; ++i) {
    DWORD needed = 0;
    if (QueryServiceStatusEx(svc, SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&st), sizeof(st), &needed) &&
        st.dwCurrentState == SERVICE_STOPPED) {
      std::printf("%lu %lu\n", st.dwWin32ExitCode, st.dwServiceSpecificExitCode);
      return 0;
    }
    Sleep(50);
  }
  std::fprintf(stderr, "still in state %lu\n", st.dwCurrentState);
  return 1;
}
