// Browser tests of the panel page (Debian chromium driven by playwright-core).
//
// Without PANEL_URL the page is served by a test double of the panel API
// (fake_panel.mjs) whose state each test sets. With
// PANEL_URL=http://127.0.0.1:PORT/#k=TOKEN the tests that need no scripted
// agent state run against that running agent instead.
//
// Prints one "ok N - name" or "not ok N - name" line per test and a closing
// "N passed, N failed" line; exits non-zero when a test fails.
import { chromium } from "playwright-core";
import fs from "node:fs";
import path from "node:path";
import vm from "node:vm";
import { execFileSync } from "node:child_process";
import { fileURLToPath } from "node:url";
import { FakePanel } from "./fake_panel.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
const root = path.resolve(here, "../..");
const webDir = path.join(root, "web");
const artifacts = path.join(root, "build", "browser-artifacts");
const realUrl = process.env.PANEL_URL || "";
const WAIT_MS = 10000;

const ROWS = {
  "em sessão": ["live", "Em sessão", "Sessão em andamento", "Desligue o acesso para encerrar a sessão na hora.", "live"],
  "pedido": ["live", "Pedido", "Alguém quer acessar", "Recuse se você não estiver esperando esta conexão.", "ask"],
  "pronto": ["ok", "Pronto", "Pronto para receber conexão", "Passe o ID e a senha para quem vai acessar.", "ok"],
  "conectando": ["busy", "Conectando…", "Conectando ao servidor", "Isso leva só alguns segundos.", "ok"],
  "desconectado": ["err", "Sem conexão", "Sem conexão com o servidor", "Tentando de novo automaticamente.", "err"],
  "parado": ["neutral", "Desligado", "Acesso remoto desligado", "Ninguém pode acessar este computador agora.", "off"],
};
const ID = "123456789012";
const CODE = "87654321";

// ---- tiny runner ------------------------------------------------------

const tests = [];
function test(name, fn, opts = {}) {
  tests.push({ name, fn, real: !!opts.real });
}

function assert(cond, message) {
  if (!cond) throw new Error(message);
}

function assertEq(actual, expected, what) {
  const a = JSON.stringify(actual), e = JSON.stringify(expected);
  if (a !== e) throw new Error(`${what}: got ${a}, want ${e}`);
}

// ---- helpers ----------------------------------------------------------

let browser;
let fake;

function chromiumPath() {
  if (process.env.CHROMIUM) return process.env.CHROMIUM;
  return execFileSync("sh", ["-c", "command -v chromium"], { encoding: "utf8" }).trim();
}

function baseUrl() {
  return realUrl || fake.url();
}

function withToken(url, token) {
  const u = new URL(url);
  u.hash = token === null ? "" : "k=" + token;
  return u.toString();
}

async function openPage({ locale = "pt-BR", url = baseUrl(), reducedMotion = "reduce", viewport = { width: 400, height: 600 } } = {}) {
  const ctx = await browser.newContext({ locale, reducedMotion, viewport });
  // The page asks the browser to close its window in a few screens; record
  // the request instead of losing the page.
  await ctx.addInitScript(() => {
    window.__closeCalls = 0;
    window.close = () => { window.__closeCalls++; };
    window.resizeTo = () => {};
  });
  await ctx.grantPermissions(["clipboard-read", "clipboard-write"], { origin: new URL(url).origin });
  const page = await ctx.newPage();
  const errors = [];
  page.on("pageerror", (e) => errors.push(e.message));
  await page.goto(url);
  page.errors = errors;
  return { ctx, page };
}

async function waitFor(page, fn, arg, what) {
  try {
    await page.waitForFunction(fn, arg, { timeout: WAIT_MS, polling: 50 });
  } catch (e) {
    throw new Error(`timed out waiting for ${what}`);
  }
}

function waitText(page, selector, text) {
  return waitFor(page, ([s, t]) => {
    const el = document.querySelector(s);
    return el && el.textContent.trim() === t;
  }, [selector, text], `${selector} to read ${JSON.stringify(text)}`);
}

async function waitPost(route, count = 1) {
  for (let i = 0; i < WAIT_MS / 50; i++) {
    const found = fake.posts.filter((p) => p.path === route);
    if (found.length >= count) return found[count - 1];
    await new Promise((r) => setTimeout(r, 50));
  }
  throw new Error(`no POST ${route} reached the agent`);
}

// Waits until the page has asked for the status at least n more times.
async function waitPolls(n) {
  const target = fake.statusRequests + n;
  for (let i = 0; i < WAIT_MS / 50 && fake.statusRequests < target; i++) {
    await new Promise((r) => setTimeout(r, 50));
  }
  assert(fake.statusRequests >= target, "the page stopped polling");
}

function hidden(page, selector) {
  return page.evaluate((s) => document.querySelector(s).hidden, selector);
}

async function shot(page, name) {
  await page.screenshot({ path: path.join(artifacts, name + ".png") });
}

function expectToken(post) {
  assertEq(post.token, fake.token, `token header of ${post.path}`);
  assertEq(post.contentType, "application/json", `content type of ${post.path}`);
}

// ---- tests that also run against a real agent --------------------------

test("the page renders the agent's state and title", async () => {
  const { ctx, page } = await openPage();
  try {
    await waitFor(page, (labels) => labels.includes(document.getElementById("state-label").textContent),
      Object.values(ROWS).map((r) => r[1]), "a state label");
    const label = await page.textContent("#state-label");
    const row = Object.values(ROWS).find((r) => r[1] === label);
    assertEq(await page.textContent("#headline"), row[2], "headline");
    assertEq(await page.getAttribute("#pill", "class"), "pill " + row[0], "pill class");
    const title = await page.title();
    assert(title === "Lumesdale" || title === "Lumesdale · em sessão", `title ${title}`);
    assertEq(page.errors, [], "script errors");
    await shot(page, "agent-state");
  } finally {
    await ctx.close();
  }
}, { real: true });

test("a refused or missing token shows the stale screen", async () => {
  for (const token of ["wrong-token", null]) {
    const { ctx, page } = await openPage({ url: withToken(baseUrl(), token) });
    try {
      await waitText(page, "#state-label", "Desatualizado");
      assertEq(await page.textContent("#headline"), "Esta janela está desatualizada", "headline");
      assertEq(await page.textContent("#lead"), "Feche e abra de novo pelo ícone junto ao relógio.", "lead");
      assertEq(await page.getAttribute("#pill", "class"), "pill err", "pill");
      assertEq(await page.getAttribute("body", "data-state"), "off", "colour scheme");
      for (const s of ["#request", "#live", "#chat"]) assert(await hidden(page, s), `${s} hidden`);
      assert(await page.evaluate(() => document.getElementById("card").classList.contains("dim")), "card dimmed");
      await waitFor(page, () => window.__closeCalls > 0, null, "the window close request");
      if (token === null) await shot(page, "stale");
    } finally {
      await ctx.close();
    }
  }
}, { real: true });

test("the language follows the browser", async () => {
  const cases = [
    ["pt-BR", "pt-BR", "Senha", "Copiar ID", "Conexão TLS · "],
    ["en-US", "en", "Password", "Copy ID", "TLS connection · "],
    ["es-MX", "es", "Contraseña", "Copiar ID", "Conexión TLS · "],
    ["fr-FR", "pt-BR", "Senha", "Copiar ID", "Conexão TLS · "],
  ];
  for (const [locale, lang, password, copyLabel, tls] of cases) {
    const { ctx, page } = await openPage({ locale });
    try {
      await waitFor(page, () => document.getElementById("state-label").textContent !== window.i18n.t("Iniciando…"),
        null, "the first status");
      assertEq(await page.getAttribute("html", "lang"), lang, `${locale}: document language`);
      assertEq(await page.textContent("#code-label"), password, `${locale}: code label`);
      assertEq(await page.getAttribute("#copy-id", "aria-label"), copyLabel, `${locale}: copy button name`);
      assertEq(await page.evaluate(() => document.querySelector(".tls > span").firstChild.nodeValue), tls, `${locale}: footer`);
      if (locale === "en-US") {
        assertEq(await page.getAttribute("#new-password", "title"), "Generate a new password", "en: title attribute");
        assertEq(await page.getAttribute("#chat-input", "placeholder"), "Reply to the technician…", "en: placeholder");
      }
      if (lang !== "pt-BR") await shot(page, "lang-" + lang);
    } finally {
      await ctx.close();
    }
  }
}, { real: true });

// ---- tests against the test double ------------------------------------

test("the translation table has 68 keys, each in English and Spanish", async () => {
  const sandbox = { navigator: { language: "en" } };
  vm.runInNewContext(fs.readFileSync(path.join(webDir, "i18n.js"), "utf8"), { window: sandbox });
  const table = sandbox.i18n.TABLE;
  assertEq(Object.keys(table).length, 68, "key count");
  for (const [key, entry] of Object.entries(table)) {
    assert(entry.en && entry.es, `${key} lacks a language`);
  }
  const telling = {
    "Senha": ["Password", "Contraseña"],
    "Acesso sem confirmação": ["Unattended access", "Acceso desatendido"],
    "Técnicos da sua empresa entram sem clicar em OK.": ["Your company’s technicians connect without clicking OK.",
      "Los técnicos de su empresa entran sin hacer clic en Aceptar."],
    "Você": ["You", "Usted"],
    "Sendo controlado agora": ["Being controlled now", "Controlado ahora"],
    "O Lumesdale foi fechado": ["Lumesdale was closed", "Lumesdale se cerró"],
    "Conexão TLS": ["TLS connection", "Conexión TLS"],
  };
  for (const [key, [en, es]] of Object.entries(telling)) {
    assertEq([table[key].en, table[key].es], [en, es], key);
  }
  assertEq(["en-US", "", undefined, "ES"].map(sandbox.i18n.pageLanguage), ["en", "pt", "pt", "es"], "page language");
});

test("each state renders its pill, texts, colours and sections", async () => {
  const { ctx, page } = await openPage();
  try {
    for (const action of [...Object.keys(ROWS), "inventado"]) {
      const [kind, label, headline, lead, scheme] = ROWS[action] || ROWS.parado;
      fake.status = { action, id: ID, code: CODE, configured: true, relay: "wss://relay.test/remote", canInstall: true };
      await waitText(page, "#state-label", label);
      await waitText(page, "#headline", headline);
      assertEq(await page.textContent("#lead"), lead, `${action}: lead`);
      assertEq(await page.getAttribute("#pill", "class"), "pill " + kind, `${action}: pill`);
      assertEq(await page.getAttribute("body", "data-state"), scheme, `${action}: colour scheme`);
      assertEq(await hidden(page, "#request"), action !== "pedido", `${action}: request section hidden`);
      assertEq(await hidden(page, "#live"), action !== "em sessão", `${action}: live section hidden`);
      assertEq(await hidden(page, "#chat"), action !== "em sessão", `${action}: chat hidden`);
      assertEq(await page.title(), action === "em sessão" ? "Lumesdale · em sessão" : "Lumesdale", `${action}: title`);
      const on = ["conectando", "pronto", "pedido", "em sessão"].includes(action);
      assertEq(await page.isChecked("#allow"), on, `${action}: access switch`);
      assertEq(await page.evaluate(() => document.getElementById("card").classList.contains("dim")), !on, `${action}: card dimmed`);
      await shot(page, "state-" + (ROWS[action] ? action.replace(" ", "-") : "unknown"));
    }
    assertEq(page.errors, [], "script errors");
  } finally {
    await ctx.close();
  }
});

test("the message line shows the agent's error by state", async () => {
  const { ctx, page } = await openPage();
  try {
    const cases = [
      ["conectando", "Servidor indisponível. Tentando de novo…", true],
      ["pronto", "falha na captura", false],
      ["parado", "", false],
    ];
    for (const [action, shown, isError] of cases) {
      fake.status = { action, error: "falha na captura", configured: true };
      if (action === "conectando") fake.status.error = shown;
      await waitText(page, "#state-label", ROWS[action][1]);
      await waitText(page, "#message", shown);
      assertEq(await page.evaluate(() => document.getElementById("message").classList.contains("error")), isError, `${action}: error colour`);
    }
  } finally {
    await ctx.close();
  }
});

test("digits are grouped without spaces and copy as bare digits", async () => {
  fake.status = { action: "parado", configured: true };
  const { ctx, page } = await openPage();
  try {
    await waitText(page, "#state-label", "Desligado");
    assertEq(await page.textContent("#id"), "— — — —", "ID placeholder");
    assertEq(await page.textContent("#code"), "— —", "code placeholder");
    assert(await page.isDisabled("#copy-both"), "copy-both disabled without digits");

    fake.status = { action: "pronto", id: ID, code: CODE, configured: true };
    await waitText(page, "#id", ID);
    assertEq(await page.$$eval("#id .group", (g) => g.map((x) => x.textContent)), ["123", "456", "789", "012"], "ID groups");
    assertEq(await page.$$eval("#code .group", (g) => g.map((x) => x.textContent)), ["8765", "4321"], "code groups");
    assert(!(await page.isDisabled("#copy-both")), "copy-both enabled");

    // An unchanged value is not redrawn: the same element survives polls.
    await page.evaluate(() => { window.__group = document.querySelector("#id .group"); });
    await waitPolls(2);
    assert(await page.evaluate(() => window.__group === document.querySelector("#id .group")), "ID was redrawn");

    const cases = [
      ["#copy-id", ID, "ID copiado"],
      ["#copy-code", CODE, "Senha copiada"],
      ["#copy-both", "ID: 123 456 789 012\nSenha: " + CODE, "ID e senha copiados"],
    ];
    for (const [button, text, message] of cases) {
      await page.evaluate(() => navigator.clipboard.writeText(""));
      await page.click(button);
      await waitText(page, "#toast", message);
      assertEq(await page.evaluate(() => navigator.clipboard.readText()), text, `${button}: clipboard`);
    }
    await shot(page, "digits");
  } finally {
    await ctx.close();
  }
});

test("approve and refuse send the answer with the token", async () => {
  fake.status = { action: "pedido", id: ID, code: CODE, configured: true };
  const { ctx, page } = await openPage();
  try {
    await page.waitForSelector("#request:not([hidden])", { timeout: WAIT_MS });
    await page.click("#approve");
    let post = await waitPost("/api/approve", 1);
    expectToken(post);
    assertEq(post.body, { allow: true }, "approve body");
    await page.click("#deny");
    post = await waitPost("/api/approve", 2);
    expectToken(post);
    assertEq(post.body, { allow: false }, "refuse body");

    fake.replies["/api/approve"] = { code: 409, text: "não há pedido de acesso" };
    await page.click("#approve");
    await waitText(page, "#message", "não há pedido de acesso");
  } finally {
    await ctx.close();
  }
});

test("the access switch sends the manual fields and reverts on failure", async () => {
  fake.status = { action: "parado", id: ID, code: CODE, relay: "wss://relay.test:8443/remote" };
  const { ctx, page } = await openPage();
  try {
    await page.waitForSelector("#manual:not([hidden])", { timeout: WAIT_MS });
    await waitText(page, "#server", "relay.test:8443");
    await page.fill("#relay", "  wss://relay.test:8443/remote  ");
    await page.fill("#access-key", " chave ");
    await shot(page, "manual");

    fake.replies["/api/start"] = { code: 400, text: "use wss:// para conexão pela internet" };
    await page.click("#allow");
    let post = await waitPost("/api/start", 1);
    expectToken(post);
    assertEq(post.body, { relay: "wss://relay.test:8443/remote", accessKey: " chave " }, "start body");
    await waitText(page, "#message", "use wss:// para conexão pela internet");
    assert(await page.evaluate(() => document.getElementById("message").classList.contains("error")), "error colour");
    assert(!(await page.isChecked("#allow")), "switch put back");
    // The refusal outlives the poll that follows the action.
    await waitPolls(2);
    assertEq(await page.textContent("#message"), "use wss:// para conexão pela internet", "message after polls");

    delete fake.replies["/api/start"];
    await page.click("#allow");
    await waitPost("/api/start", 2);
    fake.status = { action: "pronto", id: ID, code: CODE, configured: true, relay: "ws://10.0.0.1" };
    await page.waitForSelector("#manual[hidden]", { state: "attached", timeout: WAIT_MS });
    await waitText(page, "#server", "10.0.0.1");
    await page.click("#allow");
    expectToken(await waitPost("/api/stop"));

    for (const [relay, shown] of [["", "servidor não definido"], ["::nada", "::nada"]]) {
      fake.status = { action: "parado", configured: true, relay };
      await waitText(page, "#server", shown);
    }
  } finally {
    await ctx.close();
  }
});

test("chat shows text as plain text, left and right", async () => {
  fake.status = { action: "em sessão", id: ID, code: CODE, configured: true, size: 2 };
  fake.chat = [
    { from: "local", text: "olá", time: "2026-01-02T10:00:00-03:00" },
    { from: "tecnico", text: "<b>negrito</b> & <img src=x onerror=\"window.__pwned=1\">", time: "2026-01-02T10:00:05-03:00" },
  ];
  const { ctx, page } = await openPage();
  try {
    await page.waitForSelector("#chat-list .bubble.tecnico", { timeout: WAIT_MS });
    const bubbles = await page.$$eval("#chat-list .bubble", (b) => b.map((x) => [x.className, x.querySelector(".who").textContent, x.querySelector(".text").textContent]));
    assertEq(bubbles, [
      ["bubble local", "Você", "olá"],
      ["bubble tecnico", "Técnico", "<b>negrito</b> & <img src=x onerror=\"window.__pwned=1\">"],
    ], "bubbles");
    assertEq(await page.$$eval("#chat-list b, #chat-list img", (x) => x.length), 0, "markup elements");
    assert(!(await page.evaluate(() => window.__pwned)), "markup ran");
    await waitFor(page, () => document.activeElement === document.getElementById("chat-input"), null, "focus in the chat input");
    await shot(page, "chat");

    await page.fill("#chat-input", "   ");
    await page.press("#chat-input", "Enter");
    await page.fill("#chat-input", "  tudo certo  ");
    await page.press("#chat-input", "Enter");
    const post = await waitPost("/api/chat");
    expectToken(post);
    assertEq(post.body, { text: "tudo certo" }, "chat body");
    assertEq(fake.posts.filter((p) => p.path === "/api/chat").length, 1, "blank text was sent");
    assertEq(await page.inputValue("#chat-input"), "", "input cleared");

    // The log shows outside a session too while it holds messages; an empty log is "null".
    fake.status = { action: "pronto", configured: true, size: 2 };
    await waitText(page, "#state-label", "Pronto");
    assert(!(await hidden(page, "#chat")), "chat shown with messages outside a session");
    fake.chat = null;
    fake.status = { action: "pronto", configured: true };
    await page.waitForSelector("#chat[hidden]", { state: "attached", timeout: WAIT_MS });
    await waitFor(page, () => document.querySelectorAll("#chat-list .bubble").length === 0, null, "an empty chat list");
  } finally {
    await ctx.close();
  }
});

test("a received file is announced only when it is new", async () => {
  fake.status = { action: "pronto", configured: true, text: "antes.pdf" };
  const { ctx, page } = await openPage();
  try {
    await waitText(page, "#state-label", "Pronto");
    await waitPolls(2);
    assert(!(await page.evaluate(() => document.getElementById("toast").classList.contains("show"))), "file from before the page was announced");
    fake.status = { action: "pronto", configured: true, text: "relatório.pdf" };
    await waitText(page, "#toast", "Arquivo recebido: relatório.pdf (Downloads › Lumesdale)");
    assert(await page.evaluate(() => document.getElementById("toast").classList.contains("show")), "toast shown");
  } finally {
    await ctx.close();
  }
});

test("the closed screen shows while the agent is gone, and the page comes back", async () => {
  fake.status = { action: "pedido", id: ID, code: CODE, configured: true, size: 1 };
  fake.chat = [{ from: "tecnico", text: "oi", time: "2026-01-02T10:00:00-03:00" }];
  const { ctx, page } = await openPage();
  try {
    await page.waitForSelector("#request:not([hidden])", { timeout: WAIT_MS });
    fake.down = true;
    await waitText(page, "#state-label", "Fechado");
    assertEq(await page.textContent("#headline"), "O Lumesdale foi fechado", "headline");
    assertEq(await page.textContent("#lead"), "Abra o programa de novo para permitir acesso.", "lead");
    for (const s of ["#request", "#live", "#chat"]) assert(await hidden(page, s), `${s} hidden`);
    await shot(page, "closed");
    fake.down = false;
    await waitText(page, "#state-label", "Pedido");
    assert(!(await hidden(page, "#request")), "request shown again");
  } finally {
    await ctx.close();
  }
});

test("session, code, unattended, install and close actions call their routes", async () => {
  fake.status = { action: "em sessão", id: ID, code: CODE, configured: true, installed: true, unattended: true };
  const { ctx, page } = await openPage();
  try {
    await page.waitForSelector("#live:not([hidden])", { timeout: WAIT_MS });
    assert(!(await hidden(page, "#unattended-row")), "unattended row on the installed copy");
    assert(await hidden(page, "#exit"), "close link hidden on the installed copy");
    assert(await hidden(page, "#install"), "install hidden on the installed copy");
    assert(await page.isChecked("#unattended"), "unattended switch");

    await page.click("#end");
    expectToken(await waitPost("/api/end-session"));
    await waitText(page, "#toast", "Sessão encerrada");

    await page.click("#new-password");
    expectToken(await waitPost("/api/new-password"));
    await waitText(page, "#toast", "Nova senha gerada");

    await page.click("#unattended");
    let post = await waitPost("/api/unattended");
    expectToken(post);
    assertEq(post.body, { enabled: false }, "unattended body");
    await waitText(page, "#toast", "Acesso sem confirmação desligado");

    fake.replies["/api/unattended"] = { code: 500, text: "Não foi possível gravar a configuração" };
    fake.status = { ...fake.status, unattended: false };
    await waitFor(page, () => !document.getElementById("unattended").checked, null, "the switch to follow the status");
    await page.click("#unattended");
    await waitPost("/api/unattended", 2);
    await waitText(page, "#message", "Não foi possível gravar a configuração");
    assert(!(await page.isChecked("#unattended")), "unattended switch put back");
  } finally {
    await ctx.close();
  }

  fake.reset({ action: "pronto", id: ID, code: CODE, configured: true, canInstall: true });
  const second = await openPage();
  try {
    const p = second.page;
    await p.waitForSelector("#install:not([hidden])", { timeout: WAIT_MS });
    fake.replies["/api/install"] = { code: 400, text: "a instalação foi cancelada" };
    await p.click("#install");
    await waitText(p, "#toast", "Confirme a permissão de administrador do Windows");
    await waitText(p, "#message", "a instalação foi cancelada");
    assert(!(await p.isDisabled("#install")), "install enabled again");
    delete fake.replies["/api/install"];
    await p.click("#install");
    await waitPost("/api/install", 2);
    await waitText(p, "#headline", "Instalado neste computador");
    await waitPolls(2);
    assertEq(await p.textContent("#headline"), "Instalado neste computador", "headline after polls");
    await waitFor(p, () => window.__closeCalls > 0, null, "the window close request");
  } finally {
    await second.ctx.close();
  }

  fake.reset({ action: "pronto", id: ID, code: CODE, configured: true, canInstall: true });
  const third = await openPage();
  try {
    const p = third.page;
    await waitText(p, "#state-label", "Pronto");
    await p.click("#exit");
    expectToken(await waitPost("/api/exit"));
    await waitText(p, "#state-label", "Fechado");
    assertEq(await p.textContent("#lead"), "Pode fechar esta janela.", "lead");
    assertEq(await p.getAttribute("#pill", "class"), "pill neutral", "pill");
    assert(await p.isDisabled("#allow"), "access switch disabled");
    await waitFor(p, () => window.__closeCalls > 0, null, "the window close request");
  } finally {
    await third.ctx.close();
  }
});

test("controls have accessible names and secondary text has contrast", async () => {
  fake.status = { action: "em sessão", id: ID, code: CODE, installed: true, size: 1 };
  fake.chat = [{ from: "tecnico", text: "oi", time: "2026-01-02T10:00:00-03:00" }];
  for (const locale of ["pt-BR", "es-ES"]) {
    const { ctx, page } = await openPage({ locale });
    try {
      await page.waitForSelector("#chat-list .bubble", { timeout: WAIT_MS });
      const cdp = await ctx.newCDPSession(page);
      const { nodes } = await cdp.send("Accessibility.getFullAXTree");
      const controls = nodes.filter((n) => !n.ignored && ["button", "switch", "checkbox", "textbox"].includes(n.role && n.role.value));
      assert(controls.length >= 11, `only ${controls.length} controls found`);
      const unnamed = controls.filter((n) => !(n.name && String(n.name.value).trim()));
      assertEq(unnamed.map((n) => n.role.value), [], `${locale}: controls without a name`);
      const names = controls.map((n) => n.name.value);
      if (process.env.SHOW_NAMES) console.log(controls.map((n) => n.role.value + ": " + n.name.value).join("\n"));
      const expected = locale === "es-ES"
        ? ["Generar una contraseña nueva", "Permitir acceso", "Acceso desatendido", "Responder al técnico…"]
        : ["Gerar nova senha", "Permitir acesso", "Acesso sem confirmação", "Responder ao técnico…"];
      for (const name of expected) assert(names.includes(name), `${locale}: no control named ${name}`);
    } finally {
      await ctx.close();
    }
  }

  // Contrast of secondary texts, with every ancestor's background and opacity
  // laid over the page's base colour; checked in the dimmed card too.
  for (const action of ["em sessão", "parado"]) {
    fake.status = { action, id: ID, code: CODE, installed: action === "em sessão", canInstall: action !== "em sessão", size: 1 };
    const { ctx, page } = await openPage();
    try {
      await waitText(page, "#state-label", ROWS[action][1]);
      await page.waitForSelector("#chat-list .bubble", { timeout: WAIT_MS });
      const low = await page.evaluate(() => {
        const parse = (c) => { const m = c.match(/[\d.]+/g).map(Number); return [m[0], m[1], m[2], m.length > 3 ? m[3] : 1]; };
        const over = (top, base) => [0, 1, 2].map((i) => top[i] * top[3] + base[i] * (1 - top[3]));
        const lum = (c) => { const l = c.map((v) => { v /= 255; return v <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4; }); return 0.2126 * l[0] + 0.7152 * l[1] + 0.0722 * l[2]; };
        const out = [];
        for (const el of document.querySelectorAll(".lead, .sub, .label, .foot, .link, .who, .pill, .message, .digits.empty")) {
          if (!el.offsetParent && el.tagName !== "BODY") continue;
          const chain = [];
          for (let n = el; n && n.nodeType === 1; n = n.parentElement) chain.push(n);
          let bg = [18, 11, 38]; // #120b26
          let opacity = 1;
          for (const n of chain.reverse()) {
            const cs = getComputedStyle(n);
            opacity *= Number(cs.opacity);
            const b = parse(cs.backgroundColor);
            bg = over([b[0], b[1], b[2], b[3] * opacity], bg);
          }
          const fg = parse(getComputedStyle(el).color);
          const text = over([fg[0], fg[1], fg[2], fg[3] * opacity], bg);
          const [a, b] = [lum(text), lum(bg)].sort((x, y) => y - x);
          const ratio = (a + 0.05) / (b + 0.05);
          if (ratio < 4.5) out.push(`${el.className || el.tagName} ${ratio.toFixed(2)}`);
        }
        return out;
      });
      assertEq(low, [], `${action}: texts under 4.5:1`);
      if (action === "em sessão") {
        await page.keyboard.press("Tab");
        await page.keyboard.press("Tab");
        const outline = await page.evaluate(() => getComputedStyle(document.activeElement).outlineStyle);
        assert(outline !== "none", "keyboard focus has no outline");
      }
    } finally {
      await ctx.close();
    }
  }
});

test("reduced motion stops the animations", async () => {
  fake.status = { action: "conectando", configured: true };
  for (const [motion, stopped] of [["reduce", true], ["no-preference", false]]) {
    const { ctx, page } = await openPage({ reducedMotion: motion });
    try {
      await waitText(page, "#state-label", "Conectando…");
      const names = await page.evaluate(() => [".orb .r1", "#pill .dot"].map((s) => getComputedStyle(document.querySelector(s)).animationName));
      assertEq(names.every((n) => n === "none"), stopped, `${motion}: animations ${names}`);
    } finally {
      await ctx.close();
    }
  }
});

test("the compact and the tall layouts fit their windows", async () => {
  fake.status = { action: "pronto", id: ID, code: CODE, configured: true, canInstall: true, relay: "wss://relay.test/remote" };
  for (const [w, h] of [[400, 600], [360, 560], [480, 760]]) {
    const { ctx, page } = await openPage({ viewport: { width: w, height: h } });
    try {
      await waitText(page, "#state-label", "Pronto");
      await page.evaluate(() => document.fonts.ready);
      const overflow = await page.evaluate(() => document.documentElement.scrollWidth - document.documentElement.clientWidth);
      assertEq(overflow, 0, `${w}x${h}: horizontal overflow`);
      await shot(page, `layout-${w}x${h}`);
    } finally {
      await ctx.close();
    }
  }
});

// ---- main -------------------------------------------------------------

async function main() {
  fs.mkdirSync(artifacts, { recursive: true });
  if (!realUrl) fake = await new FakePanel(webDir).listen();
  // Playwright adds --no-sandbox itself; the rest keeps Chromium off the
  // network, which this machine closes anyway.
  browser = await chromium.launch({
    executablePath: chromiumPath(),
    args: ["--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
      "--disable-component-update", "--disable-sync"],
  });
  let passed = 0, failed = 0, n = 0;
  try {
    for (const t of tests) {
      if (realUrl && !t.real) continue;
      n++;
      if (fake) fake.reset();
      try {
        await t.fn();
        passed++;
        console.log(`ok ${n} - ${t.name}`);
      } catch (e) {
        failed++;
        console.log(`not ok ${n} - ${t.name}`);
        console.log("  # " + String(e && e.stack || e).split("\n").slice(0, 4).join("\n  # "));
      }
    }
  } finally {
    await browser.close();
    if (fake) await fake.close();
  }
  console.log(`${passed} passed, ${failed} failed`);
  process.exitCode = failed ? 1 : 0;
}

main().catch((e) => {
  console.log("not ok - browser test setup: " + (e && e.message || e));
  console.log("0 passed, 1 failed");
  process.exit(1);
});
