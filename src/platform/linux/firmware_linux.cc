#include <algorithm>
#include <cstring>
#include <string>

#include "platform/file_io.h"
#include "platform/firmware.h"

namespace platform {
namespace {

constexpr const char* kTable = "/sys/firmware/dmi/tables/DMI";
constexpr const char* kEntryPoint = "/sys/firmware/dmi/tables/smbios_entry_point";

// The kernel hands out the structure table and the entry point separately
// (both readable by root only); the header that Windows puts in front is
// rebuilt from the entry point's version fields.
std::string rawSmbios() {
  Result<std::string> table = readFile(kTable);
  if (!table.ok() || table->empty()) return {};
  uint8_t major = 0, minor = 0, revision = 0;
  if (Result<std::string> ep = readFile(kEntryPoint); ep.ok()) {
    const std::string& e = *ep;
    if (e.size() >= 0x1F && e.starts_with("_SM_")) {
      major = static_cast<uint8_t>(e[6]);
      minor = static_cast<uint8_t>(e[7]);
      revision = static_cast<uint8_t>(e[0x1E]);
    } else if (e.size() >= 10 && e.starts_with("_SM3_")) {
      major = static_cast<uint8_t>(e[7]);
      minor = static_cast<uint8_t>(e[8]);
      revision = static_cast<uint8_t>(e[9]);
    }
  }
  uint32_t len = static_cast<uint32_t>(table->size());
  std::string out(8, '\0');
  out[1] = static_cast<char>(major);
  out[2] = static_cast<char>(minor);
  out[3] = static_cast<char>(revision);
  for (int i = 0; i < 4; ++i) out[4 + i] = static_cast<char>((len >> (8 * i)) & 0xFF);
  return out + *table;
}

class FirmwareLinux final : public Firmware {
 public:
  uint32_t smbiosSize() override { return static_cast<uint32_t>(rawSmbios().size()); }
  uint32_t readSmbios(uint8_t* buf, uint32_t size) override {
    std::string raw = rawSmbios();
    uint32_t n = static_cast<uint32_t>(std::min<size_t>(raw.size(), size));
    std::memcpy(buf, raw.data(), n);
    return n;
  }
};

}  // namespace

std::unique_ptr<Firmware> makeFirmware() { return std::make_unique<FirmwareLinux>(); }

}  // namespace platform
