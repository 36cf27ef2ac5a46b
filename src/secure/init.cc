#include "secure/init.h"

#include <sodium.h>

#include "base/log.h"

namespace secure {
namespace {

// libsodium calls this instead of abort() when its random source fails (and
// on misuse), so the process ends with a log line and status 1.
void onSodiumMisuse() { base::fatalLine("libsodium: falha da fonte aleatória ou uso indevido"); }

bool initialise() {
  sodium_set_misuse_handler(onSodiumMisuse);
  if (sodium_init() < 0) base::fatalLine("libsodium: inicialização falhou");
  return true;
}

}  // namespace

void Init() {
  // Thread-safe once: a function-local static.
  static const bool done = initialise();
  (void)done;
}

}  // namespace secure
