#include "platform/update_files.h"

namespace platform {

// Only an installed Windows copy updates itself.
Result<std::unique_ptr<ExclusiveFile>> createExclusive(const std::string&) {
  return Error("não disponível nesta plataforma");
}

Status startWatchdog(const std::string&) { return Error("não disponível nesta plataforma"); }

}  // namespace platform
