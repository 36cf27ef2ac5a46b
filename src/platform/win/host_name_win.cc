#include "platform/host_name.h"

#include <windows.h>

#include "base/utf8.h"

namespace platform {

std::string hostName() {
  // The DNS host name, as the computer calls itself on the network.
  DWORD n = 0;
  GetComputerNameExW(ComputerNamePhysicalDnsHostname, nullptr, &n);
  if (n == 0) return {};
  std::wstring buf(n, L'\0');
  if (!GetComputerNameExW(ComputerNamePhysicalDnsHostname, buf.data(), &n)) return {};
  buf.resize(n);
  return base::narrow(buf);
}

}  // namespace platform
