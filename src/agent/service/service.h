#pragma once

// The Windows service "MorvathRemote": it keeps the agent proper running as
// a session helper in the interactive user's session and hosts the update
// cycle.
namespace agent {

// When `serviceFlag` is set, hands this thread to the service manager and
// returns true once the service has stopped ("serviço: <cause>" is logged
// when that fails, for a start by hand). False at once when the flag is not
// set, or when this build hosts no services (Linux): the run-mode dispatch
// then answers "não disponível nesta plataforma".
bool runServiceIfRequested(bool serviceFlag);

}  // namespace agent
