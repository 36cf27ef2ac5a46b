#pragma once

#include <cstdint>
#include <string>

#include "base/error.h"

// Hosting a Windows service: handing the process's main thread to the
// service manager's dispatcher, receiving its control requests and telling
// it the service's state. The values are the Win32 ones (SERVICE_*), so the
// service's own logic is portable code over this interface. Only the
// Windows build hosts services.
namespace platform {

// dwCurrentState of SERVICE_STATUS.
enum class ServiceState : std::uint32_t {
  kStopped = 1,
  kStartPending = 2,
  kStopPending = 3,
  kRunning = 4,
};

// dwControlsAccepted bits and the control codes a handler receives.
inline constexpr std::uint32_t kAcceptStop = 0x1;
inline constexpr std::uint32_t kAcceptShutdown = 0x4;
inline constexpr std::uint32_t kControlStop = 1;
inline constexpr std::uint32_t kControlInterrogate = 4;
inline constexpr std::uint32_t kControlShutdown = 5;

struct ServiceStatus {
  ServiceState state = ServiceState::kStopped;
  std::uint32_t accepts = 0;  // kAccept* bits
  friend bool operator==(const ServiceStatus&, const ServiceStatus&) = default;
};

// One control request of the service manager, with the status last
// reported (what an interrogation is answered with).
struct ChangeRequest {
  std::uint32_t control = 0;
  ServiceStatus current;
};

// How the service ended: the final stopped status carries `code` as its
// Win32 exit code, or, when `serviceSpecific` is set,
// ERROR_SERVICE_SPECIFIC_ERROR with `code` as the service-specific code.
struct ServiceExit {
  bool serviceSpecific = false;
  std::uint32_t code = 0;
  friend bool operator==(const ServiceExit&, const ServiceExit&) = default;
};

// Where a running service sends its state (SetServiceStatus). Any thread.
class ServiceReporter {
 public:
  virtual ~ServiceReporter() = default;
  virtual void report(const ServiceStatus& status) = 0;
};

// The service's side of the dispatcher.
class ServiceHandler {
 public:
  virtual ~ServiceHandler() = default;
  // Called on the dispatcher's control thread for every request; must not
  // block (the service manager waits for it).
  virtual void changed(const ChangeRequest& request) = 0;
  // Called once on the service's own thread; returns when the service
  // ends. The host then reports the stopped state with the exit.
  virtual ServiceExit execute(ServiceReporter& reporter) = 0;
};

// Connects this process to the service manager as the own-process service
// `name` and runs `handler` until it has stopped. Blocks the calling thread
// (the main thread) for the service's life. Errors: the system's text
// (for instance when the program was not started by the service manager),
// "não disponível nesta plataforma" on Linux.
Status runService(const std::string& name, ServiceHandler& handler);

}  // namespace platform
