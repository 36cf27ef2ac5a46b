#include "platform/elevation.h"

namespace platform {

// The Linux build never installs itself, so it never asks for more rights.
bool elevated() { return false; }

Result<std::uint32_t> runElevated(const std::string&) { return Error("não disponível nesta plataforma"); }

}  // namespace platform
