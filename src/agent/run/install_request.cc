#include "agent/run/install_request.h"

namespace agent {

// This version carries no installer flow: the route tells the user so.
Status requestInstall() { return Error("instalação não disponível nesta versão"); }

}  // namespace agent
