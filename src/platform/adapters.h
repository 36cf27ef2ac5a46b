#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/error.h"

namespace platform {

// One network adapter as the system lists it.
struct Adapter {
  std::string name;                      // Windows: the friendly name ("Ethernet", "vEthernet (WSL)")
  std::vector<uint8_t> hardwareAddress;  // empty when it has none
  bool loopback = false;
  bool up = false;
};

// Any thread, calls independent of each other.
class Adapters {
 public:
  virtual ~Adapters() = default;
  // Every adapter, up or down, in the system's order. An error when the
  // list cannot be had. Blocks only on the system's own list
  // (GetAdaptersAddresses; /sys/class/net), never on the network.
  virtual Result<std::vector<Adapter>> list() = 0;
};

std::unique_ptr<Adapters> makeAdapters();

}  // namespace platform
