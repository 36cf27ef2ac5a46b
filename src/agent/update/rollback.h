#pragma once

#include <functional>

#include "agent/update/pending.h"
#include "agent/update/update_system.h"

// Proving a swapped-in version healthy, or undoing it: from the new
// version's own service run (confirmUpdate, selfRollback) and from the
// watchdog, the previous executable in a process of its own (runWatchdog,
// rollback). A rolled-back version is written to "recusada" and never
// installed again.
namespace agent {

// On every service tick that supervises: a record of the running version
// is confirmed once `healthy` answers true ("versão <v> confirmada"), and
// then it and the previous executable go; an unconfirmed one past the
// self-rollback deadline is undone by selfRollback. A record of another
// version goes once it is older than the stale-record limit. True only
// when the running version has just rolled itself back: the service must
// end with its restart code. Runs on the service's loop.
bool confirmUpdate(UpdateSystem& sys, const UpdateSettings& settings, const std::function<bool()>& healthy);

// The new version puts the previous executable back: the running one
// becomes ".falhou", ".old" the installed executable again, its version
// refused, the record gone ("versão <to> sem saúde no prazo; voltando para
// <from>"). True when that happened; without ".old" the record is only
// dropped.
bool selfRollback(UpdateSystem& sys, const UpdateSettings& settings, const Pending& record);

// The watchdog's rollback: the service stopped, the failed executable
// renamed away (20 tries, 500 ms apart) and ".old" put back, the version
// refused and the record gone ("versão <to> não subiu; voltou para
// <from>"), the service started again (also after a failed step).
void rollback(UpdateSystem& sys, const UpdateSettings& settings, const Pending& record);

// The whole "--update-watchdog" run: every poll period, ends when the
// record is gone or confirmed, and rolls back once it is past the
// watchdog's deadline.
void runWatchdog(UpdateSystem& sys, const UpdateSettings& settings);
// The same on the installed copy's folders and this machine.
void runWatchdog();

}  // namespace agent
