// find_window.exe CLASS PID: exit status 0 when process PID owns a
// top-level window of that class (visible or not), 1 otherwise. Several
// programs may share the Wine session, so the owner is what tells ours.
#include <windows.h>

#include <cwchar>

namespace {

struct Search {
  const wchar_t* cls;
  DWORD pid;
  bool found;
};

BOOL CALLBACK visit(HWND hwnd, LPARAM lp) {
  auto* s = reinterpret_cast<Search*>(lp);
  wchar_t cls[256];
  DWORD owner = 0;
  GetWindowThreadProcessId(hwnd, &owner);
  if (owner == s->pid && GetClassNameW(hwnd, cls, 256) && std::wcscmp(cls, s->cls) == 0) {
    s->found = true;
    return FALSE;
  }
  return TRUE;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 3) return 2;
  Search s{argv[1], static_cast<DWORD>(std::wcstoul(argv[2], nullptr, 10)), false};
  EnumWindows(visit, reinterpret_cast<LPARAM>(&s));
  return s.found ? 0 : 1;
}
