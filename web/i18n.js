// Translation of the panel. The page is written in Portuguese; this table
// gives the English and Spanish text for each Portuguese text the page can
// show. A text without an entry, or any other language, stays Portuguese.
(function (root) {
  "use strict";

  const TABLE = {
    "Iniciando…": { en: "Starting…", es: "Iniciando…" },
    "Preparando este computador": { en: "Preparing this computer", es: "Preparando este equipo" },
    "Passe o ID e a senha para quem vai acessar.": {
      en: "Give the ID and password to the person who will connect.",
      es: "Pase el ID y la contraseña a quien vaya a acceder.",
    },
    "Pedido de acesso": { en: "Access request", es: "Solicitud de acceso" },
    "A senha está certa. Permitir que controlem este computador?": {
      en: "The password is correct. Allow them to control this computer?",
      es: "La contraseña es correcta. ¿Permitir que controlen este equipo?",
    },
    "Recusar": { en: "Deny", es: "Rechazar" },
    "Permitir": { en: "Allow", es: "Permitir" },
    "Sendo controlado agora": { en: "Being controlled now", es: "Controlado ahora" },
    "Alguém está vendo e usando esta tela.": {
      en: "Someone is viewing and using this screen.",
      es: "Alguien está viendo y usando esta pantalla.",
    },
    "Encerrar": { en: "End", es: "Terminar" },
    "Responder ao técnico…": { en: "Reply to the technician…", es: "Responder al técnico…" },
    "Enviar": { en: "Send", es: "Enviar" },
    "ID deste computador": { en: "This computer’s ID", es: "ID de este equipo" },
    "Copiar ID": { en: "Copy ID", es: "Copiar ID" },
    "Senha": { en: "Password", es: "Contraseña" },
    "Gerar nova senha": { en: "Generate a new password", es: "Generar una contraseña nueva" },
    "Copiar senha": { en: "Copy password", es: "Copiar contraseña" },
    "Copiar ID e senha": { en: "Copy ID and password", es: "Copiar ID y contraseña" },
    "Permitir acesso": { en: "Allow access", es: "Permitir acceso" },
    "Quem tiver o ID e a senha pode controlar este computador.": {
      en: "Anyone with the ID and password can control this computer.",
      es: "Quien tenga el ID y la contraseña puede controlar este equipo.",
    },
    "Acesso sem confirmação": { en: "Unattended access", es: "Acceso desatendido" },
    "Técnicos da sua empresa entram sem clicar em OK.": {
      en: "Your company’s technicians connect without clicking OK.",
      es: "Los técnicos de su empresa entran sin hacer clic en Aceptar.",
    },
    "Instalar neste computador": { en: "Install on this computer", es: "Instalar en este equipo" },
    "Servidor": { en: "Server", es: "Servidor" },
    "Chave do servidor": { en: "Server key", es: "Clave del servidor" },
    "Chave privada": { en: "Private key", es: "Clave privada" },
    "Fechar": { en: "Close", es: "Cerrar" },
    "Em sessão": { en: "In session", es: "En sesión" },
    "Sessão em andamento": { en: "Session in progress", es: "Sesión en curso" },
    "Desligue o acesso para encerrar a sessão na hora.": {
      en: "Turn access off to end the session at once.",
      es: "Desactive el acceso para terminar la sesión al instante.",
    },
    "Pedido": { en: "Request", es: "Solicitud" },
    "Alguém quer acessar": { en: "Someone wants to connect", es: "Alguien quiere acceder" },
    "Recuse se você não estiver esperando esta conexão.": {
      en: "Deny it if you are not expecting this connection.",
      es: "Rechácela si no está esperando esta conexión.",
    },
    "Pronto": { en: "Ready", es: "Listo" },
    "Pronto para receber conexão": { en: "Ready for a connection", es: "Listo para recibir una conexión" },
    "Conectando…": { en: "Connecting…", es: "Conectando…" },
    "Conectando ao servidor": { en: "Connecting to the server", es: "Conectando con el servidor" },
    "Isso leva só alguns segundos.": { en: "This takes only a few seconds.", es: "Esto tarda solo unos segundos." },
    "Sem conexão": { en: "Offline", es: "Sin conexión" },
    "Sem conexão com o servidor": { en: "No connection to the server", es: "Sin conexión con el servidor" },
    "Tentando de novo automaticamente.": { en: "Trying again automatically.", es: "Reintentando automáticamente." },
    "Desligado": { en: "Off", es: "Desactivado" },
    "Acesso remoto desligado": { en: "Remote access is off", es: "Acceso remoto desactivado" },
    "Ninguém pode acessar este computador agora.": {
      en: "Nobody can access this computer now.",
      es: "Nadie puede acceder a este equipo ahora.",
    },
    "Técnico": { en: "Technician", es: "Técnico" },
    "Você": { en: "You", es: "Usted" },
    "Arquivo recebido:": { en: "File received:", es: "Archivo recibido:" },
    "Desatualizado": { en: "Outdated", es: "Desactualizado" },
    "Esta janela está desatualizada": { en: "This window is out of date", es: "Esta ventana está desactualizada" },
    "Feche e abra de novo pelo ícone junto ao relógio.": {
      en: "Close it and open it again from the icon next to the clock.",
      es: "Ciérrela y ábrala de nuevo desde el icono junto al reloj.",
    },
    "Fechado": { en: "Closed", es: "Cerrado" },
    "O Lumesdale foi fechado": { en: "Lumesdale was closed", es: "Lumesdale se cerró" },
    "Abra o programa de novo para permitir acesso.": {
      en: "Open the program again to allow access.",
      es: "Abra el programa de nuevo para permitir el acceso.",
    },
    "Não foi possível copiar": { en: "Could not copy", es: "No se pudo copiar" },
    "Sessão encerrada": { en: "Session ended", es: "Sesión terminada" },
    "Nova senha gerada": { en: "New password generated", es: "Nueva contraseña generada" },
    "ID copiado": { en: "ID copied", es: "ID copiado" },
    "Senha copiada": { en: "Password copied", es: "Contraseña copiada" },
    "ID e senha copiados": { en: "ID and password copied", es: "ID y contraseña copiados" },
    "Confirme a permissão de administrador do Windows": {
      en: "Confirm the Windows administrator permission",
      es: "Confirme el permiso de administrador de Windows",
    },
    "Instalado neste computador": { en: "Installed on this computer", es: "Instalado en este equipo" },
    "Agora ele fica sempre pronto, junto ao relógio. Pode fechar esta janela.": {
      en: "It now stays ready, next to the clock. You can close this window.",
      es: "Ahora queda siempre listo, junto al reloj. Puede cerrar esta ventana.",
    },
    "Pode fechar esta janela.": { en: "You can close this window.", es: "Puede cerrar esta ventana." },
    "Acesso sem confirmação ligado": { en: "Unattended access on", es: "Acceso desatendido activado" },
    "Acesso sem confirmação desligado": { en: "Unattended access off", es: "Acceso desatendido desactivado" },
    "Não foi possível concluir.": { en: "Could not complete.", es: "No se pudo completar." },
    "em sessão": { en: "in session", es: "en sesión" },
    "Conexão TLS": { en: "TLS connection", es: "Conexión TLS" },
  };

  // Only the part before the first "-" of the browser's tag counts
  // ("en-US" → "en"); no tag at all means Portuguese.
  function pageLanguage(tag) {
    const first = String(tag || "").split("-")[0].trim().toLowerCase();
    return first || "pt";
  }

  const nav = root.navigator;
  const lang = pageLanguage(nav && (nav.language || (nav.languages && nav.languages[0])));

  function lookup(text, language) {
    const entry = Object.prototype.hasOwnProperty.call(TABLE, text) ? TABLE[text] : null;
    return (entry && entry[language]) || text;
  }

  function t(text) {
    return lookup(String(text), lang);
  }

  function hasTable(language) {
    return language === "en" || language === "es";
  }

  const PREFIX = "Conexão TLS";
  const ATTRIBUTES = ["placeholder", "title", "aria-label"];

  function translateTextNode(node) {
    const value = node.nodeValue;
    const trimmed = value.trim();
    if (!trimmed) return;
    if (trimmed.startsWith(PREFIX)) {
      node.nodeValue = value.replace(PREFIX, t(PREFIX));
      return;
    }
    const translated = t(trimmed);
    if (translated !== trimmed) node.nodeValue = value.replace(trimmed, translated);
  }

  function translatePage(doc) {
    if (!hasTable(lang)) return;
    doc.documentElement.lang = lang;
    const walker = doc.createTreeWalker(doc.body, 4 /* NodeFilter.SHOW_TEXT */);
    const nodes = [];
    while (walker.nextNode()) nodes.push(walker.currentNode);
    nodes.forEach(translateTextNode);
    for (const name of ATTRIBUTES) {
      doc.querySelectorAll("[" + name + "]").forEach((el) => {
        el.setAttribute(name, t(el.getAttribute(name)));
      });
    }
  }

  root.i18n = { TABLE, lang, pageLanguage, lookup, t, translatePage };
})(typeof window !== "undefined" ? window : globalThis);
