#include "platform/service_host.h"

namespace platform {

// Services are a Windows facility; the Linux build is never started by a
// service manager of its own.
Status runService(const std::string&, ServiceHandler&) { return Error("não disponível nesta plataforma"); }

}  // namespace platform
