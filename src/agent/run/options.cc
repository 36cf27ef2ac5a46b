#include "agent/run/options.h"

namespace agent {
namespace {

void define(base::FlagSet& fs, Options& o) {
  fs.text("relay", &o.relay, "", "URL wss:// do relay");
  fs.text("listen", &o.listen, std::string(kDefaultListen), "endereço da interface local");
  fs.flag("no-browser", &o.noBrowser, false, "não abrir navegador");
  fs.flag("install", &o.install, false, "instalar neste computador (Windows, como administrador)");
  fs.flag("uninstall", &o.uninstall, false, "remover a instalação (Windows)");
  fs.text("from", &o.from, "", "identidade do exe avulso a manter na instalação");
  fs.flag("service", &o.service, false, "rodar como serviço do Windows");
  fs.flag("session", &o.session, false, "ajudante aberto pelo serviço na sessão do usuário");
  fs.flag("update-watchdog", &o.updateWatchdog, false,
          "vigia da atualização (Windows): volta a versão anterior se a nova não subir");
  fs.flag("embedded", &o.embedded, false,
          "controlado pelo app do Mac: segredo em TELLVANE_CONTROL_TOKEN, porta livre, encerra quando o app "
          "fecha");
}

}  // namespace

ParsedOptions parseOptions(const std::string& program, const std::vector<std::string>& args) {
  ParsedOptions p;
  base::FlagSet fs(program);
  define(fs, p.options);
  p.outcome = fs.parse(args);
  return p;
}

std::string optionsUsage(const std::string& program) {
  Options o;
  base::FlagSet fs(program);
  define(fs, o);
  return fs.usage();
}

}  // namespace agent
