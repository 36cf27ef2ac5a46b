#include <windows.h>

#include <vector>

#include "base/utf8.h"
#include "platform/machine_id.h"

namespace platform {
namespace {

class MachineIdWin final : public MachineId {
 public:
  std::optional<std::string> read() override {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Cryptography", 0, KEY_QUERY_VALUE | KEY_WOW64_64KEY,
                      &key) != ERROR_SUCCESS)
      return std::nullopt;
    std::optional<std::string> out;
    DWORD type = 0, bytes = 0;
    if (RegQueryValueExW(key, L"MachineGuid", nullptr, &type, nullptr, &bytes) == ERROR_SUCCESS &&
        (type == REG_SZ || type == REG_EXPAND_SZ)) {
      std::vector<wchar_t> buf(bytes / sizeof(wchar_t) + 1, L'\0');
      DWORD got = static_cast<DWORD>(buf.size() * sizeof(wchar_t));
      if (RegQueryValueExW(key, L"MachineGuid", nullptr, &type, reinterpret_cast<BYTE*>(buf.data()), &got) ==
          ERROR_SUCCESS) {
        std::wstring w(buf.data(), got / sizeof(wchar_t));
        while (!w.empty() && w.back() == L'\0') w.pop_back();
        out = base::narrow(w);
      }
    }
    RegCloseKey(key);
    return out;
  }
};

}  // namespace

std::unique_ptr<MachineId> makeMachineId() { return std::make_unique<MachineIdWin>(); }

}  // namespace platform
