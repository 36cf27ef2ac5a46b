// Behaviour of the panel: reads the token from the address fragment, polls
// the agent's status once a second, renders it and sends the user's actions.
(function () {
  "use strict";

  const t = window.i18n.t;
  const POLL_MS = 1000;
  const TOKEN_HEADER = "X-Tellvane-Token";
  const FALLBACK_ERROR = "Não foi possível concluir.";
  // An action's error stays on the message line this long, even though the
  // poll that follows every action rewrites the line from the status.
  const ACTION_ERROR_MS = 6000;
  // The agent keeps at most this many chat entries. At the cap a new
  // technician message replaces the oldest and the count stays put, so the
  // count alone cannot tell the page that the log changed.
  const CHAT_CAP = 200;

  const STATES = {
    "em sessão": { pill: "live", label: "Em sessão", headline: "Sessão em andamento", lead: "Desligue o acesso para encerrar a sessão na hora." },
    "pedido": { pill: "live", label: "Pedido", headline: "Alguém quer acessar", lead: "Recuse se você não estiver esperando esta conexão." },
    "pronto": { pill: "ok", label: "Pronto", headline: "Pronto para receber conexão", lead: "Passe o ID e a senha para quem vai acessar." },
    "conectando": { pill: "busy", label: "Conectando…", headline: "Conectando ao servidor", lead: "Isso leva só alguns segundos." },
    "desconectado": { pill: "err", label: "Sem conexão", headline: "Sem conexão com o servidor", lead: "Tentando de novo automaticamente." },
    "parado": { pill: "neutral", label: "Desligado", headline: "Acesso remoto desligado", lead: "Ninguém pode acessar este computador agora." },
  };
  const ACCESS_ON = new Set(["conectando", "pronto", "pedido", "em sessão"]);
  const SCHEME_OF_PILL = { ok: "ok", busy: "ok", live: "live", err: "err", neutral: "off" };

  let token = "";
  let last = null;
  let busy = false;
  let lastReceived; // unset until the first status
  let chatCount = 0;
  let shownChat = null; // the chat log's JSON as last drawn
  let chatPending = 0; // the sequence number of the chat request in flight, 0 when none
  let toastTimer = 0;
  let frozen = false; // after close or a finished install nothing is rendered again
  let installed = false; // a finished install: the standalone copy's end shows the closed screen
  let actionError = "";
  let actionErrorUntil = 0;
  let pollSeq = 0;
  let renderedSeq = 0;
  let chatSeq = 0;
  let screen = "";
  const shownDigits = { id: null, code: null };

  const $ = (id) => document.getElementById(id);
  let el = {};

  function setText(node, text) {
    if (node.textContent !== text) node.textContent = text;
  }

  function groups(value, size) {
    const out = [];
    for (let i = 0; i < value.length; i += size) out.push(value.slice(i, i + size));
    return out;
  }

  // ---- requests -------------------------------------------------------

  function apiGet(path) {
    return fetch(path, { headers: { [TOKEN_HEADER]: token }, cache: "no-store" });
  }

  async function apiPost(path, body) {
    let res;
    try {
      res = await fetch(path, {
        method: "POST",
        headers: { [TOKEN_HEADER]: token, "Content-Type": "application/json" },
        body: JSON.stringify(body || {}),
        cache: "no-store",
      });
    } catch (_) {
      return { ok: false, error: FALLBACK_ERROR };
    }
    if (res.ok) return { ok: true };
    let text = "";
    try {
      text = (await res.text()).trim();
    } catch (_) {}
    return { ok: false, error: text || FALLBACK_ERROR };
  }

  // ---- polling --------------------------------------------------------

  async function poll() {
    const seq = ++pollSeq;
    let res;
    try {
      res = await apiGet("/api/status");
    } catch (_) {
      if (seq > renderedSeq) {
        renderedSeq = seq;
        showClosed();
      }
      return;
    }
    let status = null;
    if (res.ok) {
      try {
        status = await res.json();
      } catch (_) {
        status = null;
      }
    }
    // Answers may overtake one another; only the newest one counts.
    if (seq <= renderedSeq) return;
    renderedSeq = seq;
    if (status && typeof status === "object") render(status);
    else showStale();
  }

  // ---- rendering ------------------------------------------------------

  function drawDigits(node, key, value, size, placeholder) {
    if (shownDigits[key] === value) return;
    shownDigits[key] = value;
    node.replaceChildren();
    if (!value) {
      node.textContent = placeholder;
      node.classList.add("empty");
      return;
    }
    node.classList.remove("empty");
    for (const part of groups(value, size)) {
      const span = document.createElement("span");
      span.className = "group";
      span.textContent = part;
      node.appendChild(span);
    }
  }

  function serverLabel(relay) {
    if (!relay) return "servidor não definido";
    try {
      const url = new URL(relay.replace(/^ws(s?):/i, "http$1:"));
      return url.host || relay;
    } catch (_) {
      return relay;
    }
  }

  function setScheme(pill, label, headline, lead, scheme) {
    el.pill.className = "pill " + pill;
    document.body.dataset.state = scheme;
    setText(el.stateLabel, t(label));
    setText(el.headline, t(headline));
    setText(el.lead, t(lead));
  }

  function showMessage(text, isError) {
    setText(el.message, text);
    el.message.classList.toggle("error", !!text && isError);
  }

  function render(s) {
    if (frozen) return;
    screen = "live";
    last = s;
    const action = typeof s.action === "string" && STATES[s.action] ? s.action : "parado";
    const row = STATES[action];
    const on = ACCESS_ON.has(action);
    const id = typeof s.id === "string" ? s.id : "";
    const code = typeof s.code === "string" ? s.code : "";

    drawDigits(el.id, "id", id, 3, "— — — —");
    drawDigits(el.code, "code", code, 4, "— —");
    el.card.classList.toggle("dim", !on);
    el.copyBoth.disabled = !(id && code);

    el.allow.disabled = false;
    if (!busy) el.allow.checked = on;

    el.manual.hidden = !!s.configured;
    setText(el.server, t(serverLabel(typeof s.relay === "string" ? s.relay : "")));

    setScheme(row.pill, row.label, row.headline, row.lead, action === "pedido" ? "ask" : SCHEME_OF_PILL[row.pill]);

    el.request.hidden = action !== "pedido";
    el.live.hidden = action !== "em sessão";

    const statusError = action !== "parado" && typeof s.error === "string" ? s.error : "";
    if (statusError) showMessage(t(statusError), action !== "pronto");
    else if (actionError && Date.now() < actionErrorUntil) showMessage(actionError, true);
    else showMessage("", false);

    const size = Number.isInteger(s.size) ? s.size : 0;
    el.chat.hidden = !(action === "em sessão" || size !== 0);
    if (size !== chatCount) loadChat(size, false);
    else if (size === CHAT_CAP && !chatPending) loadChat(size, true);

    el.unattendedRow.hidden = !s.installed;
    if (!busy) el.unattended.checked = !!s.unattended;
    el.install.hidden = !s.canInstall;
    el.exit.hidden = !!s.installed;

    const received = typeof s.text === "string" ? s.text : "";
    if (lastReceived !== undefined && received && received !== lastReceived) {
      toast(t("Arquivo recebido:") + " " + received + " (Downloads › Lumesdale)");
    }
    lastReceived = received;

    document.title = action === "em sessão" ? "Lumesdale · " + t("em sessão") : "Lumesdale";
  }

  // The stale and closed screens leave nothing of the last state visible.
  function showGone(pill, label, headline, lead) {
    setScheme(pill, label, headline, lead, "off");
    el.request.hidden = true;
    el.live.hidden = true;
    el.chat.hidden = true;
    el.card.classList.add("dim");
    showMessage("", false);
    document.title = "Lumesdale";
  }

  function showStale() {
    if (frozen) return;
    const first = screen !== "stale";
    screen = "stale";
    showGone("err", "Desatualizado", "Esta janela está desatualizada", "Feche e abra de novo pelo ícone junto ao relógio.");
    if (first) window.close();
  }

  function showClosed() {
    if (frozen && !installed) return;
    screen = "closed";
    showGone("err", "Fechado", "O Lumesdale foi fechado", "Abra o programa de novo para permitir acesso.");
  }

  // ---- chat -----------------------------------------------------------

  // Draws the log; with onlyIfChanged (the count at the cap), only when it
  // differs from what is on screen, so an unchanged list keeps its scroll
  // position and focus.
  async function loadChat(count, onlyIfChanged) {
    chatCount = count;
    const seq = ++chatSeq;
    chatPending = seq;
    let raw;
    try {
      const res = await apiGet("/api/chat");
      if (!res.ok) return;
      raw = await res.text();
    } catch (_) {
      return;
    } finally {
      if (chatPending === seq) chatPending = 0;
    }
    if (seq !== chatSeq) return;
    if (onlyIfChanged && raw === shownChat) return;
    let list;
    try {
      list = JSON.parse(raw);
    } catch (_) {
      return;
    }
    if (list === null) list = [];
    if (!Array.isArray(list)) return;
    shownChat = raw;

    const items = list.map((m) => {
      const fromLocal = m && m.from === "local";
      const bubble = document.createElement("div");
      bubble.className = "bubble " + (fromLocal ? "local" : "tecnico");
      const who = document.createElement("span");
      who.className = "who";
      who.textContent = t(fromLocal ? "Você" : "Técnico");
      const body = document.createElement("span");
      body.className = "text";
      body.textContent = m && typeof m.text === "string" ? m.text : "";
      bubble.append(who, body);
      return bubble;
    });
    el.chatList.replaceChildren(...items);
    el.chatList.scrollTop = el.chatList.scrollHeight;
    const lastMsg = list[list.length - 1];
    if (lastMsg && lastMsg.from === "tecnico") {
      window.focus();
      el.chatInput.focus();
    }
  }

  // ---- feedback -------------------------------------------------------

  function toast(text) {
    clearTimeout(toastTimer);
    el.toast.textContent = t(text);
    el.toast.classList.remove("show");
    void el.toast.offsetWidth; // restart the fade-in
    el.toast.classList.add("show");
    toastTimer = setTimeout(() => el.toast.classList.remove("show"), text.length > 40 ? 6000 : 1600);
  }

  function showError(text) {
    actionError = t(text);
    actionErrorUntil = Date.now() + ACTION_ERROR_MS;
    showMessage(actionError, true);
  }

  async function copyText(text) {
    try {
      await navigator.clipboard.writeText(text);
      return true;
    } catch (_) {
      // Older app windows refuse the asynchronous clipboard; fall back to a selection copy.
      const area = document.createElement("textarea");
      area.value = text;
      area.setAttribute("readonly", "");
      area.style.position = "fixed";
      area.style.opacity = "0";
      document.body.appendChild(area);
      area.select();
      let done = false;
      try {
        done = document.execCommand("copy");
      } catch (_) {}
      area.remove();
      return done;
    }
  }

  async function copyAndTell(text, okText) {
    if (!text) return;
    toast((await copyText(text)) ? okText : "Não foi possível copiar");
  }

  // ---- actions --------------------------------------------------------

  async function onAllow() {
    busy = true;
    const wanted = el.allow.checked;
    const r = wanted
      ? await apiPost("/api/start", { relay: el.relay.value.trim(), accessKey: el.accessKey.value })
      : await apiPost("/api/stop");
    if (!r.ok) {
      el.allow.checked = !wanted;
      showError(r.error);
    }
    busy = false;
    poll();
  }

  async function onUnattended() {
    busy = true;
    const wanted = el.unattended.checked;
    const r = await apiPost("/api/unattended", { enabled: wanted });
    if (r.ok) {
      toast(wanted ? "Acesso sem confirmação ligado" : "Acesso sem confirmação desligado");
    } else {
      el.unattended.checked = !wanted;
      showError(r.error);
    }
    busy = false;
  }

  async function onEnd() {
    const r = await apiPost("/api/end-session");
    if (r.ok) toast("Sessão encerrada");
    else showError(r.error);
    poll();
  }

  async function onNewPassword() {
    const icon = el.newPassword.querySelector(".turn");
    if (icon) {
      icon.classList.remove("spin");
      void icon.getBoundingClientRect();
      icon.classList.add("spin");
    }
    const r = await apiPost("/api/new-password");
    if (r.ok) {
      poll();
      toast("Nova senha gerada");
    } else {
      showError(r.error);
    }
  }

  async function onApprove(allow) {
    const r = await apiPost("/api/approve", { allow });
    if (!r.ok) showError(r.error);
    poll();
  }

  async function onChat(event) {
    event.preventDefault();
    const text = el.chatInput.value.trim();
    if (!text) return;
    el.chatInput.value = "";
    const r = await apiPost("/api/chat", { text });
    if (r.ok) poll();
    else showError(r.error);
  }

  async function onInstall() {
    el.install.disabled = true;
    toast("Confirme a permissão de administrador do Windows");
    const r = await apiPost("/api/install");
    if (r.ok) {
      frozen = true; // the standalone copy ends now; keep this message until it has
      installed = true;
      setText(el.headline, t("Instalado neste computador"));
      setText(el.lead, t("Agora ele fica sempre pronto, junto ao relógio. Pode fechar esta janela."));
      setTimeout(() => window.close(), 2500);
    } else {
      showError(r.error);
      el.install.disabled = false;
    }
  }

  async function onExit() {
    await apiPost("/api/exit");
    frozen = true;
    screen = "closed";
    showGone("neutral", "Fechado", "O Lumesdale foi fechado", "Pode fechar esta janela.");
    el.allow.disabled = true;
    window.close();
  }

  // ---- start ----------------------------------------------------------

  function readToken() {
    const fragment = location.hash.startsWith("#") ? location.hash.slice(1) : location.hash;
    return new URLSearchParams(fragment).get("k") || "";
  }

  function start() {
    window.i18n.translatePage(document);
    token = readToken();
    el = {
      pill: $("pill"),
      stateLabel: $("state-label"),
      headline: $("headline"),
      lead: $("lead"),
      request: $("request"),
      live: $("live"),
      chat: $("chat"),
      chatList: $("chat-list"),
      chatForm: $("chat-form"),
      chatInput: $("chat-input"),
      card: $("card"),
      id: $("id"),
      code: $("code"),
      copyBoth: $("copy-both"),
      newPassword: $("new-password"),
      allow: $("allow"),
      unattendedRow: $("unattended-row"),
      unattended: $("unattended"),
      install: $("install"),
      message: $("message"),
      manual: $("manual"),
      relay: $("relay"),
      accessKey: $("access-key"),
      server: $("server"),
      exit: $("exit"),
      toast: $("toast"),
    };

    el.allow.addEventListener("change", onAllow);
    el.unattended.addEventListener("change", onUnattended);
    $("end").addEventListener("click", onEnd);
    el.newPassword.addEventListener("click", onNewPassword);
    $("approve").addEventListener("click", () => onApprove(true));
    $("deny").addEventListener("click", () => onApprove(false));
    el.chatForm.addEventListener("submit", onChat);
    el.install.addEventListener("click", onInstall);
    el.exit.addEventListener("click", onExit);
    $("copy-id").addEventListener("click", () => copyAndTell(last && last.id, "ID copiado"));
    $("copy-code").addEventListener("click", () => copyAndTell(last && last.code, "Senha copiada"));
    el.copyBoth.addEventListener("click", () => {
      if (!last || !last.id || !last.code) return;
      const text = "ID: " + groups(last.id, 3).join(" ") + "\n" + t("Senha") + ": " + last.code;
      copyAndTell(text, "ID e senha copiados");
    });

    poll();
    setInterval(poll, POLL_MS);
  }

  // The browser may restore an older, larger window and ignore the size asked for.
  if (window.outerHeight > 700) {
    try {
      window.resizeTo(400, 640);
    } catch (_) {}
  }

  if (document.readyState === "loading") document.addEventListener("DOMContentLoaded", start);
  else start();
})();
