#include "agent/run/install_request.h"

#include "agent/install/install_entry.h"

namespace agent {

Status requestInstall(const RunElevated& runElevated, const std::string& identityFile) {
  Result<std::uint32_t> code = runElevated(installParameters(identityFile));
  if (!code.ok()) return Error("a instalação precisa da permissão de administrador");
  if (*code != 0) return Error("a instalação não foi concluída");
  return {};
}

}  // namespace agent
