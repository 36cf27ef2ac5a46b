#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace platform {
class Service;
}  // namespace platform

// Installing the running copy machine-wide and removing it again: the
// folder, the service "MorvathRemote", the data folder and the entry in the
// list of installed applications. Both run in a process of their own with
// administrator rights, on one thread, before anything else of the agent.
namespace agent {

class InstallSystem;

inline constexpr std::string_view kServiceName = "MorvathRemote";
inline constexpr std::string_view kUninstallKey = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\MorvathRemote";

// Writes the uninstall registration (seven strings, three DWORDs,
// EstimatedSize from the installed file). Also called at every service
// start, which keeps the version and size current after updates.
Status registerUninstall();
Status registerUninstall(InstallSystem& sys);

// Sets the service's recovery actions (restart after 5, 10 and 30 s, reset
// after a day, also for a stop with an error exit code). Failures are
// ignored: the installer and every service start both set them.
void ensureRecovery();
void setRecovery(platform::Service& service);

// Sends the stop control unless the service is already stopped, then polls
// its state every 250 ms, 40 times at most, until it is stopped or cannot
// be asked. Returns either way (about 10 s at most).
void stopService(platform::Service& service,
                 const std::function<void(std::chrono::milliseconds)>& sleep);

// The installation, elevated: folder, copy, data folder, identity kept or
// taken over from `from` (a standalone copy's identity file; may be empty
// or missing), service, recovery, the panel marker, the uninstall entry,
// and the service's start as the result. A failed step is not undone; the
// next run completes it.
Status doInstall(InstallSystem& sys, const std::string& from);

// The removal, elevated: service, uninstall entry, data and update
// folders, left-over executables, the executable and its folder (both
// scheduled for the next restart when they are in use). Only a missing
// elevation fails it.
Status doUninstall(InstallSystem& sys);

}  // namespace agent
