#include "platform/registry.h"

namespace platform {

// Linux has no registry and nothing installed to delete at restart.
Result<std::unique_ptr<RegistryKey>> createMachineKey(const std::string&) {
  return Error("não disponível nesta plataforma");
}
Status deleteMachineKey(const std::string&) { return Error("não disponível nesta plataforma"); }
Status deleteAtRestart(const std::string&) { return Error("não disponível nesta plataforma"); }

}  // namespace platform
