/*
 * Fetches the raw SMBIOS table through GetSystemFirmwareTable. A caller asks smbiosSize for the
 * length, allocates, then calls readSmbios; both return 0 when the function is not there.
 */
#include <windows.h>

#include "platform/firmware.h"

namespace platform {
namespace {

constexpr DWORD kRsmb = 0x52534D42;  // 'RSMB', the raw SMBIOS provider

using GetTableFn = UINT(WINAPI*)(DWORD, DWORD, PVOID, DWORD);

// Resolved by name on first use.
GetTableFn getSystemFirmwareTable() {
  // Initialised once, even with several threads calling; a failed lookup is remembered as well.
  static GetTableFn fn = [] {
    HMODULE k = GetModuleHandleW(L"kernel32.dll");
    return k ? reinterpret_cast<GetTableFn>(reinterpret_cast<void*>(GetProcAddress(k, "GetSystemFirmwareTable")))
             : nullptr;
  }();
  return fn;
}

class FirmwareWin final : public Firmware {
 public:
  uint32_t smbiosSize() override {
    GetTableFn fn = getSystemFirmwareTable();
    return fn ? fn(kRsmb, 0, nullptr, 0) : 0;
  }
  uint32_t readSmbios(uint8_t* buf, uint32_t size) override {
    GetTableFn fn = getSystemFirmwareTable();
    // When the buffer is too small, the result is the size needed, so a value above `size` means
    // nothing usable was copied.
    return fn ? fn(kRsmb, 0, buf, size) : 0;
  }
};

}  // namespace

std::unique_ptr<Firmware> makeFirmware() { return std::make_unique<FirmwareWin>(); }

}  // namespace platform
