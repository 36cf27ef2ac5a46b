#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/error.h"

// The Windows service control manager, as much of it as installing and
// removing the program's service needs. Every call is one round trip to the
// service manager and may block briefly on it; none is made under the
// agent's mutex. Errors carry the step and the system's own text. The Linux
// build has no service manager: connecting fails there with "não
// disponível nesta plataforma".
namespace platform {

// Values of the Windows service API, used as they are.
inline constexpr std::uint32_t kServiceOwnProcess = 0x10;  // SERVICE_WIN32_OWN_PROCESS
inline constexpr std::uint32_t kServiceAutoStart = 2;      // SERVICE_AUTO_START
inline constexpr std::uint32_t kServiceErrorNormal = 1;    // SERVICE_ERROR_NORMAL
inline constexpr std::uint32_t kServiceStopped = 1;        // SERVICE_STOPPED
inline constexpr std::uint32_t kServiceRunning = 4;        // SERVICE_RUNNING

// What QueryServiceConfigW reads and ChangeServiceConfigW writes. `account`
// is read only: an empty account at creation means LocalSystem.
struct ServiceConfig {
  std::uint32_t type = 0;
  std::uint32_t startType = 0;
  std::uint32_t errorControl = 0;
  std::string commandLine;  // the binary path with its arguments
  std::string displayName;
  std::string account;
};

// The recovery actions: one restart after each delay, in order, and the
// failure count forgotten after `resetPeriod` without a failure.
struct FailureActions {
  std::chrono::seconds resetPeriod{0};
  std::vector<std::chrono::milliseconds> restartDelays;
};

// One open service, with full access. Closed when destroyed.
class Service {
 public:
  virtual ~Service() = default;
  // The current state (kServiceStopped, kServiceRunning, ...).
  virtual Result<std::uint32_t> state() = 0;
  // Sends the stop control; does not wait for the service to stop.
  virtual Status stop() = 0;
  virtual Result<ServiceConfig> config() = 0;
  // Writes type, start type, error control, command line and display name;
  // everything else (account, group, dependencies) stays as it is.
  virtual Status changeConfig(const ServiceConfig& config) = 0;
  virtual Status setDescription(const std::string& text) = 0;
  virtual Status setFailureActions(const FailureActions& actions) = 0;
  // Whether the recovery actions also apply when the service stops by
  // itself with an error exit code (SERVICE_CONFIG_FAILURE_ACTIONS_FLAG).
  virtual Status setFailureActionsOnNonCrash(bool on) = 0;
  // Starts the service without arguments; returns once the service manager
  // has started its process, not when the service runs.
  virtual Status start() = 0;
  // Marks the service for deletion; it goes once the last handle closes.
  virtual Status remove() = 0;
};

// A connection to the local service control manager.
class ServiceManager {
 public:
  virtual ~ServiceManager() = default;
  // The named service; an error also when it does not exist.
  virtual Result<std::unique_ptr<Service>> open(const std::string& name) = 0;
  // A new service of that name with the given configuration.
  virtual Result<std::unique_ptr<Service>> create(const std::string& name, const ServiceConfig& config) = 0;
};

// Connects with the rights to create services; needs administrator rights.
Result<std::unique_ptr<ServiceManager>> connectServiceManager();

}  // namespace platform
