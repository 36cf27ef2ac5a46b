/*
 * Lists the machine's network adapters through GetAdaptersAddresses, copying each node of the
 * system's linked list into an Adapter. A system with nothing to report gives an empty list; other
 * failures give an error.
 */
#include <winsock2.h>
#include <windows.h>
#include <iphlpapi.h>

#include <vector>

#include "base/utf8.h"
#include "platform/adapters.h"

namespace platform {
namespace {

constexpr ULONG kSoftwareLoopback = 24;  // IF_TYPE_SOFTWARE_LOOPBACK

class AdaptersWin final : public Adapters {
 public:
  Result<std::vector<Adapter>> list() override {
    ULONG size = 15000;
    std::vector<unsigned char> buf;
    ULONG rc = ERROR_BUFFER_OVERFLOW;
    // An overflow leaves the needed size in `size`, so the next turn allocates that much. Adapters
    // can appear between two calls, hence a loop, bounded at four tries.
    for (int tries = 0; tries < 4 && rc == ERROR_BUFFER_OVERFLOW; ++tries) {
      buf.assign(size, 0);
      rc = GetAdaptersAddresses(AF_UNSPEC, GAA_FLAG_INCLUDE_PREFIX, nullptr,
                                reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buf.data()), &size);
    }
    if (rc == ERROR_NO_DATA) return std::vector<Adapter>{};
    if (rc != ERROR_SUCCESS) return Error("interfaces de rede indisponíveis");
    std::vector<Adapter> out;
    // The nodes and the strings they point to live inside buf, so it must outlive this loop.
    for (auto* a = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buf.data()); a != nullptr; a = a->Next) {
      Adapter x;
      if (a->FriendlyName != nullptr) x.name = base::narrow(a->FriendlyName);
      x.hardwareAddress.assign(a->PhysicalAddress, a->PhysicalAddress + a->PhysicalAddressLength);
      x.loopback = a->IfType == kSoftwareLoopback;
      x.up = a->OperStatus == IfOperStatusUp;
      out.push_back(std::move(x));
    }
    return out;
  }
};

}  // namespace

std::unique_ptr<Adapters> makeAdapters() { return std::make_unique<AdaptersWin>(); }

}  // namespace platform
