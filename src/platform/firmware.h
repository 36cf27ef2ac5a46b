#pragma once

#include <cstdint>
#include <memory>

// The raw SMBIOS data of the firmware, in the layout of Windows'
// GetSystemFirmwareTable('RSMB', 0): an 8-byte header (calling method,
// major version, minor version, DMI revision, 4-byte table length) followed
// by the structure table.
namespace platform {

// Any thread, calls independent of each other.
class Firmware {
 public:
  virtual ~Firmware() = default;
  // Bytes that readSmbios needs; 0 when the data cannot be had. Blocks on
  // the firmware table's read, as readSmbios does.
  virtual uint32_t smbiosSize() = 0;
  // Copies up to `size` bytes into `buf`; returns the bytes written, 0 on
  // failure. Reads the source anew at every call (GetSystemFirmwareTable;
  // files under /sys/firmware), blocking on nothing else.
  virtual uint32_t readSmbios(uint8_t* buf, uint32_t size) = 0;
};

std::unique_ptr<Firmware> makeFirmware();

}  // namespace platform
