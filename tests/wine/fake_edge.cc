// Stands in for msedge.exe in the Wine tests: writes its arguments (the
// program name first), one per line in UTF-8, to launch-<pid>.txt beside
// itself, and the process id of the program that started it to
// launch-<pid>.parent, and ends. Each file appears complete or not at all.
#include <windows.h>
#include <tlhelp32.h>

#include <string>

namespace {

std::string utf8(const wchar_t* w) {
  const int n = WideCharToMultiByte(CP_UTF8, 0, w, -1, nullptr, 0, nullptr, nullptr);
  std::string s(n > 0 ? static_cast<size_t>(n) : 1, '\0');
  WideCharToMultiByte(CP_UTF8, 0, w, -1, s.data(), n, nullptr, nullptr);
  s.resize(s.size() - 1);
  return s;
}

bool writeFile(const std::wstring& path, const std::string& text) {
  const std::wstring tmp = path + L".tmp";
  HANDLE f = CreateFileW(tmp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (f == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  const BOOL ok = WriteFile(f, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  CloseHandle(f);
  return ok && MoveFileW(tmp.c_str(), path.c_str());
}

DWORD parentId() {
  HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snap == INVALID_HANDLE_VALUE) return 0;
  PROCESSENTRY32W e{};
  e.dwSize = sizeof e;
  DWORD parent = 0;
  for (BOOL more = Process32FirstW(snap, &e); more; more = Process32NextW(snap, &e)) {
    if (e.th32ProcessID == GetCurrentProcessId()) parent = e.th32ParentProcessID;
  }
  CloseHandle(snap);
  return parent;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  wchar_t self[MAX_PATH];
  const DWORD len = GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring dir(self, len);
  dir.resize(dir.find_last_of(L'\\') + 1);
  const std::wstring name = dir + L"launch-" + std::to_wstring(GetCurrentProcessId());
  std::string text;
  for (int i = 0; i < argc; ++i) text += utf8(argv[i]) + "\n";
  if (!writeFile(name + L".parent", std::to_string(parentId()) + "\n")) return 1;
  return writeFile(name + L".txt", text) ? 0 : 1;
}
