#include "platform/registry.h"

#include <windows.h>

#include "base/utf8.h"
#include "platform/win/system_message_win.h"

namespace platform {
namespace {

// Registry calls return their error code instead of setting the last error.
Error regError(const std::string& step, LSTATUS code) {
  return Error(step + ": " + systemMessage(static_cast<DWORD>(code)));
}

class RegistryKeyWin final : public RegistryKey {
 public:
  explicit RegistryKeyWin(HKEY key) : key_(key) {}
  ~RegistryKeyWin() override { RegCloseKey(key_); }
  RegistryKeyWin(const RegistryKeyWin&) = delete;
  RegistryKeyWin& operator=(const RegistryKeyWin&) = delete;

  Status setString(const std::string& name, const std::string& value) override {
    const std::wstring w = base::widen(value);
    const DWORD bytes = static_cast<DWORD>((w.size() + 1) * sizeof(wchar_t));
    LSTATUS rc = RegSetValueExW(key_, base::widen(name).c_str(), 0, REG_SZ,
                                reinterpret_cast<const BYTE*>(w.c_str()), bytes);
    if (rc != ERROR_SUCCESS) return regError("gravar " + name, rc);
    return {};
  }

  Status setDword(const std::string& name, std::uint32_t value) override {
    DWORD v = value;
    LSTATUS rc = RegSetValueExW(key_, base::widen(name).c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v),
                                sizeof v);
    if (rc != ERROR_SUCCESS) return regError("gravar " + name, rc);
    return {};
  }

 private:
  HKEY key_;
};

}  // namespace

Result<std::unique_ptr<RegistryKey>> createMachineKey(const std::string& subkey) {
  HKEY key = nullptr;
  LSTATUS rc = RegCreateKeyExW(HKEY_LOCAL_MACHINE, base::widen(subkey).c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                               KEY_SET_VALUE, nullptr, &key, nullptr);
  if (rc != ERROR_SUCCESS) return regError("criar chave", rc);
  return std::unique_ptr<RegistryKey>(std::make_unique<RegistryKeyWin>(key));
}

Status deleteMachineKey(const std::string& subkey) {
  LSTATUS rc = RegDeleteTreeW(HKEY_LOCAL_MACHINE, base::widen(subkey).c_str());
  if (rc != ERROR_SUCCESS) return regError("apagar chave", rc);
  // RegDeleteTree empties the key; the key itself goes with RegDeleteKey.
  rc = RegDeleteKeyW(HKEY_LOCAL_MACHINE, base::widen(subkey).c_str());
  if (rc != ERROR_SUCCESS && rc != ERROR_FILE_NOT_FOUND) return regError("apagar chave", rc);
  return {};
}

Status deleteAtRestart(const std::string& path) {
  if (!MoveFileExW(base::widen(path).c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT))
    return Error("apagar ao reiniciar " + path + ": " + systemMessage(GetLastError()));
  return {};
}

}  // namespace platform
