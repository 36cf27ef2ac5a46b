#pragma once

#include <functional>

#include "agent/update/update_system.h"
#include "base/error.h"

namespace agent {

// The one error for an update held back by a running session helper;
// compared by its text ("atualização adiada enquanto o ajudante está
// aberto"), never logged.
const Error& errHelperActive();

// One look for a release and, when there is a newer one, its download,
// checks and swap into the installed executable's place with the watchdog
// started. `reserve` asks the service whether the executable may be
// replaced now. True when a new executable was installed. Nothing is
// looked for while a pending record exists; a 404 for the manifest means
// no release. Errors: "servidor sem TLS", the fetch's and the manifest
// reader's own, "assinatura do manifesto inválida", "manifesto fora do
// padrão", the update folder's and the partial download's own, "download
// não confere com o manifesto: <cause>", errHelperActive(), the files' own,
// "troca do exe: <cause>" (the swap undone). The partial download is gone
// after every failure. Runs on the update cycle's thread.
Result<bool> checkUpdate(UpdateSystem& sys, const UpdateSettings& settings, const std::function<bool()>& reserve);

}  // namespace agent
