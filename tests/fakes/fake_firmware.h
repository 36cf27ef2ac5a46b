#pragma once

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>

#include "platform/firmware.h"
#include "platform/machine_id.h"

namespace fakes {

// Raw SMBIOS data as GetSystemFirmwareTable('RSMB') would return it.
class FakeFirmware final : public platform::Firmware {
 public:
  std::string raw;                       // header and table
  std::optional<uint32_t> reportedSize;  // scripted size; default raw.size()
  std::optional<uint32_t> copied;        // scripted result of the copy
  int reads = 0;

  uint32_t smbiosSize() override { return reportedSize.value_or(static_cast<uint32_t>(raw.size())); }
  uint32_t readSmbios(uint8_t* buf, uint32_t size) override {
    ++reads;
    uint32_t n = static_cast<uint32_t>(std::min<size_t>(raw.size(), size));
    std::memcpy(buf, raw.data(), n);
    return copied.value_or(n);
  }
};

class FakeMachineId final : public platform::MachineId {
 public:
  std::optional<std::string> guid;
  std::optional<std::string> read() override { return guid; }
};

}  // namespace fakes
