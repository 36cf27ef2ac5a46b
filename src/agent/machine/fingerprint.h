#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace platform {
class Firmware;
class Adapters;
class MachineId;
}  // namespace platform

// The hardware fingerprint sent with every registration: hashed, never raw,
// identifiers of the installation, the firmware and the physical network
// adapters.
namespace agent {

// Where the fingerprint comes from; null sources contribute nothing.
struct FingerprintSources {
  platform::MachineId* machineId = nullptr;
  platform::Firmware* firmware = nullptr;
  platform::Adapters* adapters = nullptr;
};

// Distinct parts "kind:<32 hex>", at most 12, sorted by bytes. Reads every
// source anew; cannot fail (an unreadable source adds nothing).
std::vector<std::string> machineFingerprint(const FingerprintSources& sources);

// The same from values already read: platform parts first, then the MACs
// in order, until 12 parts are taken.
std::vector<std::string> fingerprintOf(const std::map<std::string, std::string>& platformIds,
                                       const std::vector<std::string>& macs);

// "windows" (MachineGuid), and "uuid", "sistema", "placa" from the SMBIOS
// data; each only when its source could be read.
std::map<std::string, std::string> platformIds(const FingerprintSources& sources);

// MACs of physical adapters ("aa:bb:cc:dd:ee:ff"), in adapter order.
std::vector<std::string> physicalMACs(platform::Adapters* adapters);

// One part: kind, ":" and the first 16 bytes of SHA-256 over
// "morvath-remote-fp-v1|<kind>|<trimmed, upper-cased value>", in hex; ""
// when the value does not count.
std::string fpPart(std::string_view kind, std::string_view value);

// False for placeholder values: shorter than 4 bytes, the usual firmware
// fillers, or only "0", "F", "-", ":" and blanks. Trims and upper-cases first.
bool usableId(std::string_view value);

// "uuid", "sistema" and "placa" from an SMBIOS structure table (the raw
// data without its 8-byte header).
std::map<std::string, std::string> parseSMBIOS(std::string_view table);

}  // namespace agent
