#include <windows.h>
#include <shlobj.h>

#include <vector>

#include "base/utf8.h"
#include "platform/env.h"
#include "platform/paths.h"
#include "platform/win/system_message_win.h"

namespace platform {
namespace {

// FOLDERID_RoamingAppData, spelled out so that no GUID library is needed.
constexpr KNOWNFOLDERID kRoamingAppData = {0x3EB685DB, 0x65F9, 0x4CF6, {0xA0, 0x3A, 0xE3, 0xEF, 0x65, 0x72, 0x9F, 0x3D}};

}  // namespace

Result<std::string> executablePath() {
  std::vector<wchar_t> buf(MAX_PATH);
  for (;;) {
    DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return Error("caminho do programa: " + systemMessage(GetLastError()));
    if (n < buf.size()) return base::narrow(std::wstring_view(buf.data(), n));
    if (buf.size() >= 32768) return Error("caminho do programa: caminho longo demais");
    buf.resize(buf.size() * 2);
  }
}

Result<std::string> userConfigDir() {
  std::string appData = getEnv("APPDATA");
  if (!appData.empty()) return appData;
  PWSTR path = nullptr;
  HRESULT hr = SHGetKnownFolderPath(kRoamingAppData, 0, nullptr, &path);
  std::string out;
  if (SUCCEEDED(hr) && path != nullptr) out = base::narrow(path);
  CoTaskMemFree(path);
  if (out.empty()) return Error("pasta de configuração do usuário desconhecida");
  return out;
}

std::string tempDir() {
  wchar_t buf[MAX_PATH + 2];
  DWORD n = GetTempPathW(MAX_PATH + 1, buf);
  if (n == 0 || n > MAX_PATH + 1) return "C:\\Windows\\Temp";
  std::wstring t(buf, n);
  while (t.size() > 3 && (t.back() == L'\\' || t.back() == L'/')) t.pop_back();
  return base::narrow(t);
}

}  // namespace platform
