#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "base/error.h"

namespace agent {

// Starts the running executable elevated with the given parameters and
// returns its exit code once it has ended (platform::runElevated).
using RunElevated = std::function<Result<std::uint32_t>(const std::string& parameters)>;

// Runs the installer with administrator rights, keeping the identity in
// `identityFile`, and waits until it ends: "a instalação precisa da
// permissão de administrador" when elevation failed, "a instalação não foi
// concluída" when the installer ended with another code than 0 (it has
// shown its own notice). Called by the panel's install route on a
// standalone copy; blocks for as long as the user and the installer take.
Status requestInstall(const RunElevated& runElevated, const std::string& identityFile);

}  // namespace agent
