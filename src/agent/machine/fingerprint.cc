#include "agent/machine/fingerprint.h"

#include <algorithm>
#include <set>

#include "base/ascii.h"
#include "base/hex.h"
#include "base/utf8.h"
#include "platform/adapters.h"
#include "platform/firmware.h"
#include "platform/machine_id.h"
#include "secure/hash.h"

namespace agent {
namespace {

constexpr size_t kMaxParts = 12;
constexpr uint32_t kMaxSmbios = 1u << 20;  // larger raw data is not believed

// Substrings of a lower-cased adapter name that mark a virtual, tunnel or
// short-range adapter, whose address says nothing about the machine.
constexpr std::string_view kVirtualMarkers[] = {
    "virtual", "vmware", "vethernet", "hyper-v", "bluetooth", "tap",       "tun",       "vbox",
    "docker",  "utun",   "awdl",      "llw",     "bridge",    "zerotier",  "tailscale", "wsl"};

// Firmware and vendor fillers that many machines share.
constexpr std::string_view kPlaceholders[] = {"NONE",           "0123456789",           "NOT SPECIFIED",
                                              "DEFAULT STRING", "SYSTEM SERIAL NUMBER", "TO BE FILLED BY O.E.M."};

std::string normalised(std::string_view value) { return base::upperAscii(base::trimSpace(value)); }

// The text numbered `n` (from 1) of a structure's string set; "" for 0 or
// a number beyond the set.
std::string stringAt(const std::vector<std::string>& strings, uint8_t n) {
  if (n == 0 || n > strings.size()) return {};
  return strings[n - 1];
}

}  // namespace

bool usableId(std::string_view value) {
  std::string v = normalised(value);
  if (v.size() < 4) return false;
  for (std::string_view p : kPlaceholders)
    if (v == p) return false;
  return v.find_first_not_of("0F-: ") != std::string::npos;
}

std::string fpPart(std::string_view kind, std::string_view value) {
  std::string v = normalised(value);
  if (!usableId(v)) return {};
  secure::Sha256 h;
  h.Update("morvath-remote-fp-v1|").Update(kind).Update("|").Update(v);
  auto digest = h.Final();
  return std::string(kind) + ":" + base::hexEncode(std::string_view(reinterpret_cast<const char*>(digest.data()), 16));
}

std::map<std::string, std::string> parseSMBIOS(std::string_view t) {
  std::map<std::string, std::string> out;
  size_t off = 0;
  while (t.size() - off >= 4) {
    uint8_t type = static_cast<uint8_t>(t[off]);
    size_t length = static_cast<uint8_t>(t[off + 1]);
    if (length < 4 || length > t.size() - off) break;
    std::string_view s = t.substr(off);  // this structure and what follows

    // The string set: NUL-terminated texts after the formatted area, closed
    // by a second NUL (two NULs at once when there are no texts).
    size_t start = off + length;
    size_t close = t.find(std::string_view("\0\0", 2), start);
    size_t setEnd = close == std::string_view::npos ? t.size() : close;
    std::vector<std::string> strings;
    for (size_t p = start; p < setEnd;) {
      size_t nul = t.find('\0', p);
      if (nul == std::string_view::npos || nul > setEnd) nul = setEnd;
      if (nul > p) strings.emplace_back(t.substr(p, nul - p));
      p = nul + 1;
    }

    if (type == 1) {
      if (length >= 25) out["uuid"] = base::hexEncode(s.substr(8, 16));
      if (length > 7) out["sistema"] = stringAt(strings, static_cast<uint8_t>(s[7]));
    } else if (type == 2) {
      if (length > 7) out["placa"] = stringAt(strings, static_cast<uint8_t>(s[7]));
    } else if (type == 127) {
      break;
    }
    if (close == std::string_view::npos) break;
    off = close + 2;
  }
  return out;
}

std::map<std::string, std::string> platformIds(const FingerprintSources& sources) {
  std::map<std::string, std::string> ids;
  if (sources.machineId) {
    if (std::optional<std::string> guid = sources.machineId->read()) ids["windows"] = *guid;
  }
  if (sources.firmware) {
    uint32_t size = sources.firmware->smbiosSize();
    if (size == 0 || size > kMaxSmbios) return ids;
    std::string raw(size, '\0');
    uint32_t got = sources.firmware->readSmbios(reinterpret_cast<uint8_t*>(raw.data()), size);
    if (got < 8) return ids;
    for (auto& [kind, value] : parseSMBIOS(std::string_view(raw).substr(8))) ids[kind] = value;
  }
  return ids;
}

std::vector<std::string> physicalMACs(platform::Adapters* adapters) {
  std::vector<std::string> macs;
  if (adapters == nullptr) return macs;
  Result<std::vector<platform::Adapter>> list = adapters->list();
  if (!list.ok()) return macs;
  for (const platform::Adapter& a : *list) {
    const std::vector<uint8_t>& hw = a.hardwareAddress;
    if (hw.size() != 6 || a.loopback || (hw[0] & 2) != 0) continue;  // bit 2: locally administered
    std::string name = base::lowerAscii(a.name);
    bool isVirtual = std::any_of(std::begin(kVirtualMarkers), std::end(kVirtualMarkers),
                                 [&](std::string_view m) { return name.find(m) != std::string::npos; });
    if (isVirtual) continue;
    std::string mac;
    for (uint8_t b : hw) {
      if (!mac.empty()) mac += ':';
      mac += base::hexEncode(std::string(1, static_cast<char>(b)));
    }
    macs.push_back(std::move(mac));
  }
  return macs;
}

std::vector<std::string> fingerprintOf(const std::map<std::string, std::string>& platformIds,
                                       const std::vector<std::string>& macs) {
  std::vector<std::string> parts;
  std::set<std::string> seen;
  auto add = [&](std::string part) {
    if (part.empty() || parts.size() >= kMaxParts || !seen.insert(part).second) return;
    parts.push_back(std::move(part));
  };
  for (const auto& [kind, value] : platformIds) add(fpPart(kind, value));
  for (const std::string& mac : macs) add(fpPart("mac", mac));
  std::sort(parts.begin(), parts.end());
  return parts;
}

std::vector<std::string> machineFingerprint(const FingerprintSources& sources) {
  return fingerprintOf(platformIds(sources), physicalMACs(sources.adapters));
}

}  // namespace agent
