#include "agent/machine/notices.h"

#include <gtest/gtest.h>

#include <set>

#include "fakes/fake_notices.h"
#include "support/scoped_env.h"

namespace agent {
namespace {

TEST(Notices, CatalogueHoldsEveryKeyInAllThreeLanguages) {
  const std::set<std::string> keys = {"approve",   "approveTitle", "installFail", "removeFail",
                                      "removed",   "updated",      "askUpdate",   "alreadyInstalled",
                                      "needAdmin", "installed",    "trayOpen",    "trayClose"};
  std::set<std::string> got;
  for (const auto& [key, texts] : nativeText()) {
    got.insert(key);
    SCOPED_TRACE(key);
    ASSERT_EQ(texts.size(), 3u);
    for (const char* lang : {"pt", "en", "es"}) EXPECT_FALSE(texts.at(lang).empty()) << lang;
  }
  EXPECT_EQ(got, keys);
  for (const char* prefix : {"installFail", "removeFail"})
    for (const char* lang : {"pt", "en", "es"}) EXPECT_TRUE(textIn(prefix, lang).ends_with(": ")) << prefix << lang;
}

TEST(Notices, TextsAreExact) {
  struct Row {
    int line;
    const char* key;
    const char* lang;
    const char* text;
  };
  const Row rows[] = {
      {__LINE__, "approve", "pt",
       "Alguém digitou o ID e a senha deste computador e quer controlá-lo agora.\n\nPara permitir, clique em "
       "OK.\nPara recusar, clique em Cancelar.\n\nSem resposta em 30 segundos, o acesso é recusado."},
      {__LINE__, "approve", "es",
       "Alguien escribió el ID y la contraseña de este equipo y quiere controlarlo ahora.\n\nPara permitir, "
       "haga clic en Aceptar.\nPara rechazar, haga clic en Cancelar.\n\nSin respuesta en 30 segundos, el "
       "acceso se rechaza."},
      {__LINE__, "approveTitle", "en", "Lumesdale: access request"},
      {__LINE__, "askUpdate", "es",
       "Lumesdale ya está instalado en este equipo.\n\n¿Actualizar la versión instalada con esta?"},
      {__LINE__, "installed", "pt",
       "Lumesdale instalado.\n\nEle fica sempre pronto para receber conexão, junto ao relógio do Windows, e "
       "abre sozinho quando o computador liga.\n\nPara remover: Configurações › Aplicativos › Lumesdale."},
      {__LINE__, "installed", "en",
       "Lumesdale installed.\n\nIt is always ready to receive connections, next to the Windows clock, and "
       "starts with the computer.\n\nTo remove: Settings › Apps › Lumesdale."},
      {__LINE__, "needAdmin", "es",
       "La instalación necesita permiso de administrador de Windows.\n\nAbra el instalador de nuevo y haga "
       "clic en Sí."},
      {__LINE__, "removeFail", "es", "No se pudo quitar: "},
      {__LINE__, "trayOpen", "es", "Abrir Lumesdale"},
      {__LINE__, "trayClose", "es", "Cerrar"},
      {__LINE__, "trayClose", "en", "Close"},
      // A language the catalogue lacks falls back to Portuguese.
      {__LINE__, "trayClose", "ja", "Fechar"},
      // A key the catalogue lacks is empty in every language.
      {__LINE__, "noSuchKey", "pt", ""},
      {__LINE__, "noSuchKey", "en", ""},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.line);
    EXPECT_EQ(textIn(r.key, r.lang), r.text);
  }
}

TEST(Notices, LanguageFollowsThePrimaryLanguageOnly) {
  struct Row {
    int line;
    uint16_t id;
    const char* lang;
  };
  const Row rows[] = {
      {__LINE__, 0x0416, "pt"},  // Portuguese (Brazil)
      {__LINE__, 0x0816, "pt"},  // Portuguese (Portugal)
      {__LINE__, 0x040A, "es"},  // Spanish (traditional sort)
      {__LINE__, 0x0C0A, "es"},  // Spanish (Spain)
      {__LINE__, 0x080A, "es"},  // Spanish (Mexico)
      {__LINE__, 0x2C0A, "es"},  // Spanish (Argentina)
      {__LINE__, 0x0409, "en"},  {__LINE__, 0x0809, "en"},
      {__LINE__, 0x0407, "en"},  // German
      {__LINE__, 0x040C, "en"},  // French
      {__LINE__, 0x0804, "en"},  // Chinese (PRC)
      {__LINE__, 0x0411, "en"},  // Japanese
      {__LINE__, 0x0000, "en"},  // neutral
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.line);
    EXPECT_EQ(langForLanguageId(r.id), r.lang);
  }
}

TEST(Notices, NotifyPutsLocalisedPrefixBeforeTheUntranslatedError) {
  fakes::FakeNotifier n;
  notify(n, textIn("installFail", "en") + "é preciso permissão de administrador", NoticeKind::kError);
  notify(n, textIn("removed", "pt"), NoticeKind::kInformation);
  auto shown = n.shown();
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0].caption, "Lumesdale");
  EXPECT_EQ(shown[0].text, "Could not install: é preciso permissão de administrador");
  EXPECT_EQ(shown[0].kind, NoticeKind::kError);
  EXPECT_EQ(shown[1].caption, "Lumesdale");
  EXPECT_EQ(shown[1].text, "O Lumesdale foi removido deste computador.");
  EXPECT_EQ(shown[1].kind, NoticeKind::kInformation);
}

#ifndef _WIN32
// The Linux build reads the user's language from the locale variables.
class NoticesLocale : public ::testing::Test {
 protected:
  testsupport::ScopedEnv all_{"LC_ALL", std::nullopt};
  testsupport::ScopedEnv messages_{"LC_MESSAGES", std::nullopt};
  testsupport::ScopedEnv lang_{"LANG", std::nullopt};
};

TEST_F(NoticesLocale, LanguageComesFromTheFirstSetLocaleVariable) {
  using V = std::optional<std::string>;
  struct Row {
    int line;
    V all, messages, lang;
    const char* want;
  };
  const Row rows[] = {
      {__LINE__, {}, {}, "pt_BR.UTF-8", "pt"},
      {__LINE__, {}, {}, "pt_PT.UTF-8", "pt"},
      {__LINE__, {}, {}, "pt", "pt"},
      {__LINE__, {}, {}, "es_ES.UTF-8", "es"},
      {__LINE__, {}, {}, "es_MX", "es"},
      {__LINE__, {}, {}, "de_DE.UTF-8@euro", "en"},
      {__LINE__, {}, {}, "fr_FR.UTF-8", "en"},
      {__LINE__, {}, {}, "zh_CN.UTF-8", "en"},
      {__LINE__, {}, {}, "ja_JP.UTF-8", "en"},
      {__LINE__, {}, {}, "C", "en"},
      {__LINE__, {}, {}, "POSIX", "en"},
      {__LINE__, {}, {}, "klingon", "en"},
      {__LINE__, {}, {}, {}, "en"},
      {__LINE__, {}, "es_ES.UTF-8", "pt_BR.UTF-8", "es"},
      {__LINE__, "pt_BR.UTF-8", "es_ES.UTF-8", "en_US.UTF-8", "pt"},
      {__LINE__, "C.UTF-8", {}, "pt_BR.UTF-8", "en"},
      // An empty variable counts as unset.
      {__LINE__, "", "", "es_AR.UTF-8", "es"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.line);
    testsupport::ScopedEnv all("LC_ALL", r.all);
    testsupport::ScopedEnv messages("LC_MESSAGES", r.messages);
    testsupport::ScopedEnv lang("LANG", r.lang);
    EXPECT_EQ(uiLang(), r.want);
  }
}

TEST_F(NoticesLocale, TextFollowsTheUserLanguageOnEveryCall) {
  {
    testsupport::ScopedEnv lang("LANG", "es_ES.UTF-8");
    EXPECT_EQ(text("trayClose"), "Cerrar");
    EXPECT_EQ(text("needAdmin"), textIn("needAdmin", "es"));
  }
  {
    testsupport::ScopedEnv lang("LANG", "ja_JP.UTF-8");
    EXPECT_EQ(text("trayClose"), "Close");
  }
  {
    testsupport::ScopedEnv lang("LANG", "pt_BR.UTF-8");
    EXPECT_EQ(text("trayClose"), "Fechar");
    EXPECT_EQ(text("noSuchKey"), "");
  }
}

TEST_F(NoticesLocale, ApprovalCaptionStaysWhileTheLanguageChanges) {
  std::string first;
  {
    testsupport::ScopedEnv lang("LANG", "en_US.UTF-8");
    first = approvalCaption();
  }
  const std::set<std::string> captions = {textIn("approveTitle", "pt"), textIn("approveTitle", "en"),
                                          textIn("approveTitle", "es")};
  EXPECT_TRUE(captions.count(first)) << first;
  for (const char* l : {"pt_BR.UTF-8", "es_ES.UTF-8", "en_US.UTF-8"}) {
    testsupport::ScopedEnv lang("LANG", l);
    EXPECT_EQ(approvalCaption(), first) << l;
  }
}

TEST_F(NoticesLocale, ApprovalRequestMatchesItsButtonsToItsText) {
  struct Row {
    int line;
    const char* locale;
    const char* lang;
    const char* ok;
    const char* cancel;
  };
  const Row rows[] = {
      {__LINE__, "pt_BR.UTF-8", "pt", "OK", "Cancelar"},
      {__LINE__, "en_GB.UTF-8", "en", "OK", "Cancel"},
      {__LINE__, "es_ES.UTF-8", "es", "Aceptar", "Cancelar"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.line);
    testsupport::ScopedEnv lang("LANG", r.locale);
    platform::PromptRequest req = approvalRequest();
    EXPECT_EQ(req.caption, approvalCaption());
    EXPECT_EQ(req.text, textIn("approve", r.lang));
    EXPECT_EQ(req.timeout, std::chrono::seconds(30));
    EXPECT_EQ(req.okLabel, r.ok);
    EXPECT_EQ(req.cancelLabel, r.cancel);
    // The body names the buttons by these labels.
    EXPECT_NE(req.text.find(r.ok), std::string::npos);
    EXPECT_NE(req.text.find(r.cancel), std::string::npos);
  }
}
#endif

}  // namespace
}  // namespace agent
