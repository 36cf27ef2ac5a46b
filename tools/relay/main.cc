// tellvane-relay: the development relay that agents register with and
// viewers reach them through. Runs until SIGINT or SIGTERM.

#include <signal.h>

#include <cstdio>
#include <string>
#include <vector>

#include "base/flags.h"
#include "base/log.h"
#include "relay_server.h"

// Exit status 2 marks an unexpected argument and 1 a server that could not start; a failed or
// finished flag parse supplies its own.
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
  const base::ParseOutcome parsed = flags.parse(std::vector<std::string>(argv + 1, argv + argc));
  if (!parsed.proceed) {
    std::fputs(parsed.text.c_str(), stderr);
    return parsed.exitCode;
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
  // Threads inherit the mask of their creator, so this must come before Server::start, which
  // creates the network thread.
  pthread_sigmask(SIG_BLOCK, &quit, nullptr);
  // Writing to a connection the peer has closed would otherwise end the whole process; ignored, it
  // becomes an ordinary write error.
  signal(SIGPIPE, SIG_IGN);

  Result<std::unique_ptr<relay::Server>> server = relay::Server::start(options);
  if (!server.ok()) {
    base::logf("tellvane-relay: %s", server.error().message().c_str());
    return 1;
  }
  // Taken from the server and not from the options, so with port 0 the log shows the port actually
  // chosen.
  base::logf("tellvane-relay: escutando em %s", (*server)->url().c_str());
  if (options.trusted) base::logf("tellvane-relay: técnicos anunciados como confiáveis");

  int sig = 0;
  // The main thread sleeps here while the network thread serves. stop() then joins that thread, so
  // the destructor's own stop() finds nothing left to do.
  sigwait(&quit, &sig);
  base::logf("tellvane-relay: encerrando");
  (*server)->stop();
  return 0;
}
