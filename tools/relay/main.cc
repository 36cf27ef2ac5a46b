// tellvane-relay: the development relay that agents register with and
// viewers reach them through. Runs until SIGINT or SIGTERM. Its test
// switches (-faults, -drop-after) let soaks and integration scripts break
// the path between agent and viewer on purpose.

#include <signal.h>

#include <cstdio>
#include <string>
#include <vector>

#include "base/flags.h"
#include "base/log.h"
#include "relay_server.h"

int main(int argc, char** argv) {
  relay::Options options;
  base::FlagSet flags("tellvane-relay");
  flags.text("listen", &options.listen, "127.0.0.1:47900",
             "host:porta de escuta (porta 0 escolhe uma porta livre; fora do loopback só com -cert/-key)");
  flags.text("access-key", &options.accessKey, "", "chave de acesso que os agentes devem enviar");
  flags.flag("trusted", &options.trusted, false,
             "anuncia todo técnico como confiável (acesso autônomo sem pergunta)");
  flags.text("cert", &options.certFile, "", "certificado PEM: serve wss:// (junto com -key)");
  flags.text("key", &options.keyFile, "", "chave privada PEM do certificado");
  flags.flag("faults", &options.faults, false,
             "só para testes: aceita pedidos HTTP de falha em <base>/fault/NOME (ex.: curl http://127.0.0.1:PORTA/fault/drop):\n"
             "  drop[?id=ID]                     derruba a conexão do agente (todos, ou o de ID)\n"
             "  stall?dir=DIR&seconds=S          para de ler o lado que envia em DIR por S segundos\n"
             "  duplicate?dir=DIR[&count=N]      envia os próximos N quadros binários duas vezes\n"
             "  reorder?dir=DIR[&count=N]        troca a ordem do próximo quadro com o seguinte\n"
             "  flip?dir=DIR[&count=N]           inverte um bit ao acaso nos próximos N quadros selados\n"
             "  mute[?count=N]                   aceita as próximas N conexões de agente e nunca responde\n"
             "  clear                            desfaz as falhas ainda pendentes (uma parada em curso vai até o fim)\n"
             "  DIR: to-agent (do técnico ao agente) ou to-viewer (do agente ao técnico)");
  std::string dropAfter;
  flags.text("drop-after", &dropAfter, "",
             "só para testes: MIN-MAX em ms; cada conexão de agente cai num instante ao acaso nesse intervalo "
             "depois do registro");
  const base::ParseOutcome parsed = flags.parse(std::vector<std::string>(argv + 1, argv + argc));
  if (!parsed.proceed) {
    std::fputs(parsed.text.c_str(), stderr);
    return parsed.exitCode;
  }
  if (!dropAfter.empty()) {
    int lo = -1, hi = -1;
    char end = 0;
    if (std::sscanf(dropAfter.c_str(), "%d-%d%c", &lo, &hi, &end) != 2 || lo <= 0 || hi < lo) {
      std::fprintf(stderr, "-drop-after inválido: %s (use MIN-MAX em ms)\n%s", dropAfter.c_str(),
                   flags.usage().c_str());
      return 2;
    }
    options.dropMinMs = lo;
    options.dropMaxMs = hi;
  }
  if (!flags.args().empty()) {
    std::fprintf(stderr, "argumento inesperado: %s\n%s", flags.args().front().c_str(), flags.usage().c_str());
    return 2;
  }

  // Blocked before the network thread starts, so only sigwait sees them.
  sigset_t quit;
  sigemptyset(&quit);
  sigaddset(&quit, SIGINT);
  sigaddset(&quit, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &quit, nullptr);
  signal(SIGPIPE, SIG_IGN);

  Result<std::unique_ptr<relay::Server>> server = relay::Server::start(options);
  if (!server.ok()) {
    base::logf("tellvane-relay: %s", server.error().message().c_str());
    return 1;
  }
  base::logf("tellvane-relay: escutando em %s", (*server)->url().c_str());
  if (options.trusted) base::logf("tellvane-relay: técnicos anunciados como confiáveis");
  if (options.faults) base::logf("tellvane-relay: falhas de teste aceitas em %s/fault/", (*server)->url().c_str());
  if (options.dropMaxMs > 0)
    base::logf("tellvane-relay: agentes derrubados entre %d e %d ms depois do registro", options.dropMinMs,
               options.dropMaxMs);

  int sig = 0;
  sigwait(&quit, &sig);
  base::logf("tellvane-relay: encerrando");
  (*server)->stop();
  return 0;
}
