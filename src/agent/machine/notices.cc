#include "agent/machine/notices.h"

#include <memory>

#include "platform/locale.h"

namespace agent {
namespace {

using Texts = std::map<std::string, std::string, std::less<>>;

NativeCatalogue buildCatalogue() {
  NativeCatalogue c;
  c["approve"] = Texts{
      {"pt",
       "Alguém digitou o ID e a senha deste computador e quer controlá-lo agora.\n\n"
       "Para permitir, clique em OK.\nPara recusar, clique em Cancelar.\n\n"
       "Sem resposta em 30 segundos, o acesso é recusado."},
      {"en",
       "Someone entered this computer's ID and password and wants to control it now.\n\n"
       "To allow, click OK.\nTo deny, click Cancel.\n\n"
       "Without an answer in 30 seconds, access is denied."},
      {"es",
       "Alguien escribió el ID y la contraseña de este equipo y quiere controlarlo ahora.\n\n"
       "Para permitir, haga clic en Aceptar.\nPara rechazar, haga clic en Cancelar.\n\n"
       "Sin respuesta en 30 segundos, el acceso se rechaza."},
  };
  c["approveTitle"] = Texts{
      {"pt", "Lumesdale: pedido de acesso"},
      {"en", "Lumesdale: access request"},
      {"es", "Lumesdale: solicitud de acceso"},
  };
  c["installFail"] = Texts{
      {"pt", "Não foi possível instalar: "},
      {"en", "Could not install: "},
      {"es", "No se pudo instalar: "},
  };
  c["removeFail"] = Texts{
      {"pt", "Não foi possível remover: "},
      {"en", "Could not remove: "},
      {"es", "No se pudo quitar: "},
  };
  c["removed"] = Texts{
      {"pt", "O Lumesdale foi removido deste computador."},
      {"en", "Lumesdale was removed from this computer."},
      {"es", "Lumesdale se quitó de este equipo."},
  };
  c["updated"] = Texts{
      {"pt", "Lumesdale atualizado."},
      {"en", "Lumesdale updated."},
      {"es", "Lumesdale actualizado."},
  };
  c["askUpdate"] = Texts{
      {"pt", "O Lumesdale já está instalado neste computador.\n\nAtualizar a versão instalada com esta?"},
      {"en", "Lumesdale is already installed on this computer.\n\nUpdate the installed version with this one?"},
      {"es", "Lumesdale ya está instalado en este equipo.\n\n¿Actualizar la versión instalada con esta?"},
  };
  c["alreadyInstalled"] = Texts{
      {"pt",
       "O Lumesdale já está instalado neste computador e fica sempre pronto, junto ao relógio do "
       "Windows.\n\nUse o ícone dele perto do relógio."},
      {"en",
       "Lumesdale is already installed on this computer and is always ready next to the Windows "
       "clock.\n\nUse its icon near the clock."},
      {"es",
       "Lumesdale ya está instalado en este equipo y queda siempre listo junto al reloj de "
       "Windows.\n\nUse su icono junto al reloj."},
  };
  c["needAdmin"] = Texts{
      {"pt",
       "A instalação precisa da permissão de administrador do Windows.\n\n"
       "Abra o instalador de novo e clique em Sim."},
      {"en", "Installation needs Windows administrator permission.\n\nOpen the installer again and click Yes."},
      {"es",
       "La instalación necesita permiso de administrador de Windows.\n\n"
       "Abra el instalador de nuevo y haga clic en Sí."},
  };
  c["installed"] = Texts{
      {"pt",
       "Lumesdale instalado.\n\nEle fica sempre pronto para receber conexão, junto ao relógio do "
       "Windows, e abre sozinho quando o computador liga.\n\n"
       "Para remover: Configurações › Aplicativos › Lumesdale."},
      {"en",
       "Lumesdale installed.\n\nIt is always ready to receive connections, next to the Windows "
       "clock, and starts with the computer.\n\nTo remove: Settings › Apps › Lumesdale."},
      {"es",
       "Lumesdale instalado.\n\nQueda siempre listo para recibir conexiones, junto al reloj de "
       "Windows, y se inicia con el equipo.\n\n"
       "Para quitarlo: Configuración › Aplicaciones › Lumesdale."},
  };
  c["trayOpen"] = Texts{
      {"pt", "Abrir Lumesdale"},
      {"en", "Open Lumesdale"},
      {"es", "Abrir Lumesdale"},
  };
  c["trayClose"] = Texts{
      {"pt", "Fechar"},
      {"en", "Close"},
      {"es", "Cerrar"},
  };
  return c;
}

// Windows primary language identifiers.
constexpr uint16_t kLangSpanish = 0x0A;
constexpr uint16_t kLangPortuguese = 0x16;

// The approval box's buttons, named as its body names them. Only boxes
// whose buttons the caller can name use these.
struct Buttons {
  std::string_view ok;
  std::string_view cancel;
};
Buttons approvalButtons(std::string_view lang) {
  if (lang == "es") return {"Aceptar", "Cancelar"};
  if (lang == "en") return {"OK", "Cancel"};
  return {"OK", "Cancelar"};
}

}  // namespace

const NativeCatalogue& nativeText() {
  static const NativeCatalogue catalogue = buildCatalogue();
  return catalogue;
}

std::string langForLanguageId(uint16_t languageId) {
  switch (languageId & 0x3FF) {
    case kLangSpanish:
      return "es";
    case kLangPortuguese:
      return "pt";
    default:
      return "en";
  }
}

std::string uiLang() { return langForLanguageId(platform::userDefaultUiLanguage()); }

std::string textIn(std::string_view key, std::string_view lang) {
  const NativeCatalogue& c = nativeText();
  auto entry = c.find(key);
  if (entry == c.end()) return {};
  auto t = entry->second.find(lang);
  if (t != entry->second.end()) return t->second;
  t = entry->second.find("pt");
  return t != entry->second.end() ? t->second : std::string();
}

std::string text(std::string_view key) { return textIn(key, uiLang()); }

void notify(platform::Notifier& notifier, std::string_view text, NoticeKind kind) {
  notifier.show(kNoticeCaption, text, kind);
}

void notify(std::string_view text, NoticeKind kind) {
  static const std::unique_ptr<platform::Notifier> notifier = platform::makeNotifier();
  notify(*notifier, text, kind);
}

const std::string& approvalCaption() {
  static const std::string caption = text("approveTitle");
  return caption;
}

platform::PromptRequest approvalRequest() {
  std::string lang = uiLang();
  Buttons b = approvalButtons(lang);
  platform::PromptRequest r;
  r.caption = approvalCaption();
  r.text = textIn("approve", lang);
  r.timeout = std::chrono::seconds(30);
  r.okLabel = std::string(b.ok);
  r.cancelLabel = std::string(b.cancel);
  return r;
}

}  // namespace agent
