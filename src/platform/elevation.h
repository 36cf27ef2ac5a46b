#pragma once

#include <cstdint>
#include <string>

#include "base/error.h"

// Administrator rights: whether this process has them and how to get a copy
// of it that does. Only the Windows build installs itself; on Linux nothing
// here is available.
namespace platform {

// A Windows access token (a HANDLE), borrowed: the callee never closes it.
// nullptr stands for "no user".
using TokenHandle = void*;

// Whether this process's token is elevated (token elevation information).
// Always false on Linux. Any thread; one system call.
bool elevated();

// Starts the running executable again with administrator rights ("runas")
// and `parameters` as its command line after the program, waits for it
// without a time limit and returns its exit code. Errors: the running
// executable's path unknown (unchanged), "permissão de administrador
// negada: <cause>" when Windows refused (the user said no to the prompt),
// "não disponível nesta plataforma" on Linux. Callers take an error as exit
// code 1. Blocks its caller until the child ends.
Result<std::uint32_t> runElevated(const std::string& parameters);

}  // namespace platform
