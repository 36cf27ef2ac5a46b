/*
 * Builds the adapter list from sysfs, where each interface has a folder of small text files. The
 * list method walks those folders, reads flags, address and index through attribute, and sorts by
 * index at the end. An unreadable attribute comes back empty and strtol makes it 0, so the adapter
 * stays listed with defaults instead of failing the call.
 */
#include <dirent.h>
#include <net/if.h>

#include <algorithm>
#include <cstdlib>

#include "platform/adapters.h"
#include "platform/file_io.h"

namespace platform {
namespace {

constexpr const char* kNet = "/sys/class/net";

std::string attribute(const std::string& name, const char* attr) {
  Result<std::string> v = readFile(std::string(kNet) + "/" + name + "/" + attr);
  if (!v.ok()) return {};
  std::string s = *v;
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

// "aa:bb:cc:dd:ee:ff" as bytes; empty when the text is not such a list.
std::vector<uint8_t> parseAddress(const std::string& text) {
  std::vector<uint8_t> out;
  size_t i = 0;
  while (i + 2 <= text.size()) {
    char* end = nullptr;
    std::string pair = text.substr(i, 2);
    long b = std::strtol(pair.c_str(), &end, 16);
    // strtol stops at the first non-hex character, so "a:" ends one short and the whole text is
    // rejected.
    if (end != pair.c_str() + 2) return {};
    out.push_back(static_cast<uint8_t>(b));
    i += 2;
    if (i == text.size()) break;
    if (text[i] != ':') return {};
    ++i;
  }
  return out;
}

class AdaptersLinux final : public Adapters {
 public:
  Result<std::vector<Adapter>> list() override {
    DIR* d = ::opendir(kNet);
    if (d == nullptr) return Error("interfaces de rede indisponíveis");
    std::vector<std::pair<long, Adapter>> found;
    while (dirent* e = ::readdir(d)) {
      std::string name = e->d_name;
      if (name == "." || name == "..") continue;
      Adapter a;
      a.name = name;
      // Base 16 accepts the 0x prefix; "0x9" has both IFF_UP (1) and IFF_LOOPBACK (8) set.
      long flags = std::strtol(attribute(name, "flags").c_str(), nullptr, 16);
      a.loopback = (flags & IFF_LOOPBACK) != 0;
      a.up = (flags & IFF_UP) != 0;
      long len = std::strtol(attribute(name, "addr_len").c_str(), nullptr, 10);
      a.hardwareAddress = parseAddress(attribute(name, "address"));
      // Keeps no more bytes than addr_len states: six parsed with a length of 4 leave four, and a
      // length of 0 leaves none.
      if (len >= 0 && a.hardwareAddress.size() > static_cast<size_t>(len)) a.hardwareAddress.resize(len);
      found.emplace_back(std::strtol(attribute(name, "ifindex").c_str(), nullptr, 10), std::move(a));
    }
    ::closedir(d);
    // The system's order is the interface index order.
    std::stable_sort(found.begin(), found.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
    std::vector<Adapter> out;
    for (auto& f : found) out.push_back(std::move(f.second));
    return out;
  }
};

}  // namespace

std::unique_ptr<Adapters> makeAdapters() { return std::make_unique<AdaptersLinux>(); }

}  // namespace platform
