#pragma once

#include <string>

#include "base/error.h"

// Installing the running copy machine-wide and removing it again: the
// folder, the service "MorvathRemote", the data folder and the entry in the
// list of installed applications. Both run in a process of their own with
// administrator rights, on one thread, before anything else of the agent.
namespace agent {

// Writes the uninstall registration (seven strings, three DWORDs,
// EstimatedSize from the installed file). Also called at every service
// start, which keeps the version and size current after updates.
Status registerUninstall();

// Sets the service's recovery actions (restart after 5, 10 and 30 s, reset
// after a day, also for a stop with an error exit code). Failures are
// ignored: the installer and every service start both set them.
void ensureRecovery();

}  // namespace agent
