#include "platform/service_manager.h"

namespace platform {

// Linux has no service control manager; the program never installs itself.
Result<std::unique_ptr<ServiceManager>> connectServiceManager() { return Error("não disponível nesta plataforma"); }

}  // namespace platform
