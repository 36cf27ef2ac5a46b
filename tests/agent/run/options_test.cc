#include "agent/run/options.h"

#include <gtest/gtest.h>

namespace {

TEST(Options, DefaultsAndEveryOption) {
  agent::ParsedOptions d = agent::parseOptions("lumesdale", {});
  ASSERT_TRUE(d.outcome.proceed);
  EXPECT_EQ(d.options.listen, "127.0.0.1:47823");
  EXPECT_EQ(d.options.relay, "");
  EXPECT_FALSE(d.options.embedded || d.options.install || d.options.noBrowser);

  agent::ParsedOptions p = agent::parseOptions(
      "lumesdale", {"--relay", "wss://r/remote", "-listen=127.0.0.1:0", "-no-browser", "--install=true",
                    "-uninstall", "-from", "C:\\x\\identity.json", "-service=false", "-session",
                    "--update-watchdog", "-embedded", "ignored", "-bogus"});
  ASSERT_TRUE(p.outcome.proceed);
  const agent::Options& o = p.options;
  EXPECT_EQ(o.relay, "wss://r/remote");
  EXPECT_EQ(o.listen, "127.0.0.1:0");
  EXPECT_EQ(o.from, "C:\\x\\identity.json");
  EXPECT_TRUE(o.noBrowser && o.install && o.uninstall && o.session && o.updateWatchdog && o.embedded);
  EXPECT_FALSE(o.service);
}

TEST(Options, ExitCodes) {
  struct Case {
    int line;
    std::vector<std::string> args;
    bool proceed;
    int code;
  };
  const Case cases[] = {
      {__LINE__, {"-h"}, false, 0},
      {__LINE__, {"--help"}, false, 0},
      {__LINE__, {"-nobrowser"}, false, 2},
      {__LINE__, {"-relay"}, false, 2},
      {__LINE__, {"-embedded=sim"}, false, 2},
      {__LINE__, {"-session", "x"}, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    agent::ParsedOptions p = agent::parseOptions("lumesdale", c.args);
    EXPECT_EQ(p.outcome.proceed, c.proceed);
    EXPECT_EQ(p.outcome.exitCode, c.code);
  }
}

TEST(Options, UsageText) {
  EXPECT_EQ(agent::optionsUsage("Lumesdale.exe"),
            "Usage of Lumesdale.exe:\n"
            "  -embedded\n"
            "    \tcontrolado pelo app do Mac: segredo em TELLVANE_CONTROL_TOKEN, porta livre, encerra quando o "
            "app fecha\n"
            "  -from string\n"
            "    \tidentidade do exe avulso a manter na instalação\n"
            "  -install\n"
            "    \tinstalar neste computador (Windows, como administrador)\n"
            "  -listen string\n"
            "    \tendereço da interface local (default \"127.0.0.1:47823\")\n"
            "  -no-browser\n"
            "    \tnão abrir navegador\n"
            "  -relay string\n"
            "    \tURL wss:// do relay\n"
            "  -service\n"
            "    \trodar como serviço do Windows\n"
            "  -session\n"
            "    \tajudante aberto pelo serviço na sessão do usuário\n"
            "  -uninstall\n"
            "    \tremover a instalação (Windows)\n"
            "  -update-watchdog\n"
            "    \tvigia da atualização (Windows): volta a versão anterior se a nova não subir\n");
  // The usage after a bad option is the same text, after the error line.
  agent::ParsedOptions p = agent::parseOptions("Lumesdale.exe", {"-x"});
  EXPECT_EQ(p.outcome.text,
            "flag provided but not defined: -x\n" + agent::optionsUsage("Lumesdale.exe"));
}

}  // namespace
