#include "agent/machine/fingerprint.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <regex>

#include "base/hex.h"
#include "fakes/fake_adapters.h"
#include "fakes/fake_firmware.h"
#include "platform/adapters.h"
#include "platform/firmware.h"
#include "platform/machine_id.h"
#include "support/fixtures.h"

namespace {

using Ids = std::map<std::string, std::string>;

// One SMBIOS structure: formatted area (type, length, handle, then `body`)
// and its string set.
std::string structure(uint8_t type, std::string body, const std::vector<std::string>& strings) {
  std::string s;
  s += static_cast<char>(type);
  s += static_cast<char>(4 + body.size());
  s += std::string("\x00\x00", 2);  // handle
  s += body;
  for (const std::string& t : strings) s += t + '\0';
  if (strings.empty()) s += '\0';
  s += '\0';
  return s;
}

// Type 1 with the serial as text 1 (offset 7) and the UUID at offsets 8-23.
std::string systemInfo(const std::string& uuidHex, const std::string& serial, uint8_t serialIndex = 2) {
  std::string body(21, '\0');  // offsets 4..24: formatted length 25
  body[7 - 4] = static_cast<char>(serialIndex);
  body.replace(8 - 4, 16, *base::hexDecode(uuidHex));
  return structure(1, body, {"Maker", serial});
}

std::string baseboard(const std::string& serial) {
  std::string body(4, '\0');  // formatted length 8
  body[7 - 4] = 1;
  return structure(2, body, {serial});
}

std::string withHeader(const std::string& table) { return std::string(8, '\0') + table; }

platform::Adapter adapter(std::string name, std::vector<uint8_t> hw, bool loopback = false, bool up = true) {
  return platform::Adapter{std::move(name), std::move(hw), loopback, up};
}

std::vector<uint8_t> macBytes(const std::string& text) {
  std::string hex;
  for (char c : text)
    if (c != ':') hex += c;
  std::string b = *base::hexDecode(hex);
  return {b.begin(), b.end()};
}

TEST(Fingerprint, KnownPartsFromFixture) {
  auto doc = nlohmann::json::parse(testsupport::readFixture("fingerprint.json"));
  int seen = 0;
  for (const auto& c : doc["cases"]) {
    if (c["group"] != "fp_part") continue;
    SCOPED_TRACE(c["name"].get<std::string>());
    std::string expected = c["expected"];
    EXPECT_EQ(agent::fpPart(c["kind"].get<std::string>(), c["value"].get<std::string>()), expected);
    EXPECT_EQ(agent::usableId(c["value"].get<std::string>()), !expected.empty());
    ++seen;
  }
  EXPECT_GT(seen, 20);
}

// The fixture's machines, read through the platform interfaces: the MAC
// list as adapters, the serials and UUID as an SMBIOS table.
TEST(Fingerprint, KnownMachinesFromFixture) {
  auto doc = nlohmann::json::parse(testsupport::readFixture("fingerprint.json"));
  int seen = 0;
  for (const auto& c : doc["cases"]) {
    if (c["group"] != "fingerprint") continue;
    SCOPED_TRACE(c["name"].get<std::string>());
    Ids ids = c["platform_ids"].get<Ids>();
    std::vector<std::string> macs = c["macs"].get<std::vector<std::string>>();
    std::vector<std::string> expected = c["expected"].get<std::vector<std::string>>();
    EXPECT_EQ(agent::fingerprintOf(ids, macs), expected);

    fakes::FakeMachineId guid;
    guid.guid = ids["windows"];
    fakes::FakeFirmware firmware;
    firmware.raw = withHeader(systemInfo(ids["uuid"], ids["sistema"]) + baseboard(ids["placa"]) +
                              structure(127, "", {}));
    fakes::FakeAdapters adapters;
    for (size_t i = 0; i < macs.size(); ++i)
      adapters.adapters.push_back(adapter("Ethernet " + std::to_string(i), macBytes(macs[i])));
    EXPECT_EQ(agent::machineFingerprint({&guid, &firmware, &adapters}), expected);
    ++seen;
  }
  EXPECT_EQ(seen, 2);
}

TEST(Fingerprint, ParsesSmbiosStructures) {
  const std::string uuid = "00112233445566778899aabbccddeeff";
  struct Case {
    int line;
    std::string table;
    Ids expected;
  };
  const Case cases[] = {
      {__LINE__, systemInfo(uuid, "SN1") + baseboard("BB1"), {{"uuid", uuid}, {"sistema", "SN1"}, {"placa", "BB1"}}},
      // A later structure of a type replaces the earlier values.
      {__LINE__, baseboard("old") + baseboard("new"), {{"placa", "new"}}},
      // Text number 0, or one beyond the set, records the empty text.
      {__LINE__, systemInfo(uuid, "SN1", 0), {{"uuid", uuid}, {"sistema", ""}}},
      {__LINE__, systemInfo(uuid, "SN1", 9), {{"uuid", uuid}, {"sistema", ""}}},
      // Formatted length 8: serial but no UUID.
      {__LINE__, structure(1, std::string("\0\0\0\1", 4), {"S"}), {{"sistema", "S"}}},
      // Structures without texts end with two NULs; other types are skipped.
      {__LINE__, structure(4, "xyz", {}) + structure(0, "", {"BIOS"}) + baseboard("B"), {{"placa", "B"}}},
      // The end-of-table structure stops the walk.
      {__LINE__, structure(127, "", {}) + baseboard("B"), {}},
      // A length below 4, or a formatted area past the end, stops it.
      {__LINE__, baseboard("B") + std::string("\x02\x03\x00\x00", 4) + baseboard("C"), {{"placa", "B"}}},
      {__LINE__, baseboard("B") + std::string("\x02\x40\x00\x00\x00", 5), {{"placa", "B"}}},
      // Data that ends inside the string set uses the texts read so far.
      {__LINE__, std::string("\x02\x08\x00\x00\x00\x00\x00\x02", 8) + std::string("one\0two", 7),
       {{"placa", "two"}}},
      {__LINE__, std::string("\x02\x08\x00", 3), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(agent::parseSMBIOS(c.table), c.expected);
  }
}

TEST(Fingerprint, FirmwareSizeLimits) {
  fakes::FakeMachineId guid;
  guid.guid = "GUID-1";
  fakes::FakeFirmware firmware;
  firmware.raw = withHeader(baseboard("BOARD-1"));
  agent::FingerprintSources sources{&guid, &firmware, nullptr};
  EXPECT_EQ(agent::platformIds(sources), (Ids{{"windows", "GUID-1"}, {"placa", "BOARD-1"}}));

  firmware.reportedSize = (1u << 20) + 1;  // too large: not even read
  EXPECT_EQ(agent::platformIds(sources), (Ids{{"windows", "GUID-1"}}));
  EXPECT_EQ(firmware.reads, 1);
  firmware.reportedSize = 0;
  EXPECT_EQ(agent::platformIds(sources), (Ids{{"windows", "GUID-1"}}));
  firmware.reportedSize.reset();
  firmware.copied = 7;  // shorter than the header
  EXPECT_EQ(agent::platformIds(sources), (Ids{{"windows", "GUID-1"}}));
  firmware.copied = 0;
  EXPECT_EQ(agent::platformIds(sources), (Ids{{"windows", "GUID-1"}}));

  // An empty MachineGuid is recorded, and then drops out as a part.
  guid.guid = "";
  firmware.copied.reset();
  EXPECT_EQ(agent::platformIds(sources), (Ids{{"windows", ""}, {"placa", "BOARD-1"}}));
  EXPECT_EQ(agent::machineFingerprint(sources), std::vector<std::string>{agent::fpPart("placa", "BOARD-1")});
  guid.guid.reset();
  EXPECT_EQ(agent::platformIds({&guid, nullptr, nullptr}), Ids{});
}

TEST(Fingerprint, KeepsOnlyPhysicalAdapters) {
  const std::vector<uint8_t> a = {0x00, 0x1a, 0x2b, 0x3c, 0x4d, 0x5e};
  fakes::FakeAdapters adapters;
  adapters.adapters = {
      adapter("Ethernet", a),
      adapter("Wi-Fi", {0xa4, 0xbb, 0x6d, 0x01, 0x02, 0x03}, false, /*up=*/false),  // down still counts
      adapter("vEthernet (WSL)", {0x00, 0x15, 0x5d, 0, 0, 1}),
      adapter("Conexão de Rede BLUETOOTH", {0x00, 0x15, 0x5d, 0, 0, 2}),
      adapter("Tailscale", {0x00, 0x15, 0x5d, 0, 0, 3}),
      adapter("docker0", {0x00, 0x15, 0x5d, 0, 0, 4}),
      adapter("Loopback", {0x00, 0x15, 0x5d, 0, 0, 5}, /*loopback=*/true),
      adapter("Local 02", {0x02, 0x15, 0x5d, 0, 0, 6}),
      adapter("Local 0E", {0x0e, 0x15, 0x5d, 0, 0, 7}),
      adapter("Eight bytes", {0x00, 0x15, 0x5d, 0, 0, 8, 0, 0}),
      adapter("None", {}),
      adapter("Ethernet 2", {0x01, 0x15, 0x5d, 0, 0, 9}),  // multicast bit: not the local one
  };
  EXPECT_EQ(agent::physicalMACs(&adapters),
            (std::vector<std::string>{"00:1a:2b:3c:4d:5e", "a4:bb:6d:01:02:03", "01:15:5d:00:00:09"}));

  adapters.failure = Error("sem lista");
  EXPECT_TRUE(agent::physicalMACs(&adapters).empty());
  EXPECT_TRUE(agent::machineFingerprint({nullptr, nullptr, &adapters}).empty());
}

// This computer's own sources: whatever they hold, the result has the
// fingerprint's shape.
TEST(Fingerprint, ReadsThisComputer) {
  auto machineId = platform::makeMachineId();
  auto firmware = platform::makeFirmware();
  auto adapters = platform::makeAdapters();
  agent::FingerprintSources sources{machineId.get(), firmware.get(), adapters.get()};
  std::vector<std::string> fp = agent::machineFingerprint(sources);
  EXPECT_LE(fp.size(), 12u);
  EXPECT_TRUE(std::is_sorted(fp.begin(), fp.end()));
  const std::regex part("(mac|placa|sistema|uuid|windows):[0-9a-f]{32}");
  for (const std::string& p : fp) EXPECT_TRUE(std::regex_match(p, part)) << p;
}

}  // namespace
