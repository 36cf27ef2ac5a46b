// Browser tests of the panel page (Debian chromium driven by playwright-core).
//
// Modes, chosen by the environment:
//   (nothing)                     the page is served by a test double of the
//                                 panel API (fake_panel.mjs) whose state each
//                                 test sets
//   LUMESDALE_AGENT=PATH          the Linux agent in embedded mode, with the
//                                 development relay and viewer, all started
//                                 here: every agent state, the actions with a
//                                 real viewer, chat, copy, stale and closed
//   LUMESDALE_AGENT_EXE=PATH      the exe under Wine, the same way: status
//                                 rendering and approval from the page
//   PANEL_URL=http://127.0.0.1:PORT/#k=TOKEN
//                                 an agent that already runs: only the tests
//                                 that need no particular state
// LUMESDALE_RELAY and LUMESDALE_VIEWER name the relay and viewer binaries
// (default: the Linux build's), WINE the Wine loader.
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
import { Agent, Relay, SilentServer, endAll, tempDir, viewer } from "./real_agent.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
const root = path.resolve(here, "../..");
const webDir = path.join(root, "web");
const artifacts = path.join(root, "build", "browser-artifacts");
const realUrl = process.env.PANEL_URL || "";
const agentPath = process.env.LUMESDALE_AGENT || "";
const exePath = process.env.LUMESDALE_AGENT_EXE || "";
const MODE = exePath ? "exe" : agentPath ? "agent" : realUrl ? "url" : "double";
// Wine answers more slowly, above all while it starts the exe.
const WAIT_MS = MODE === "exe" ? 20000 : 10000;
const RELAY_BIN = process.env.LUMESDALE_RELAY || path.join(root, "build/linux/tools/relay/tellvane-relay");
const VIEWER_BIN = process.env.LUMESDALE_VIEWER || path.join(root, "build/linux/tools/viewer/tellvane-viewer");
const EVERY_MODE = ["double", "agent", "exe", "url"];
const REAL = ["agent", "exe"];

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
// modes: where the test runs (the test double only, unless told).
function test(name, fn, opts = {}) {
  tests.push({ name, fn, modes: opts.modes || ["double"] });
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
// The real programs of the agent and exe modes: { agent, relay, key, silent, work }.
let live = null;
// The translation table, read from the page's own script.
let TABLE = null;

function readI18n() {
  const sandbox = { navigator: { language: "en" } };
  vm.runInNewContext(fs.readFileSync(path.join(webDir, "i18n.js"), "utf8"), { window: sandbox });
  return sandbox.i18n;
}

function chromiumPath() {
  if (process.env.CHROMIUM) return process.env.CHROMIUM;
  return execFileSync("sh", ["-c", "command -v chromium"], { encoding: "utf8" }).trim();
}

function baseUrl() {
  if (live) return live.agent.url;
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

// Screenshots of a real agent carry the mode's name, so the runs of every
// mode keep their own pictures side by side.
async function shot(page, name) {
  const prefix = MODE === "double" ? "" : MODE + "-";
  await page.screenshot({ path: path.join(artifacts, prefix + name + ".png") });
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
    await shot(page, "status");
  } finally {
    await ctx.close();
  }
}, { modes: EVERY_MODE });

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
}, { modes: EVERY_MODE });

test("the language follows the browser", async () => {
  const cases = [
    ["pt-BR", "pt-BR", "Senha", "Copiar ID", "Conexão TLS · "],
    ["en-US", "en", "Password", "Copy ID", "TLS connection · "],
    ["es-ES", "es", "Contraseña", "Copiar ID", "Conexión TLS · "],
    ["es-MX", "es", "Contraseña", "Copiar ID", "Conexión TLS · "],
    ["fr-FR", "pt-BR", "Senha", "Copiar ID", "Conexão TLS · "],
  ];
  for (const [locale, lang, password, copyLabel, tls] of cases) {
    const lookup = lang === "pt-BR" ? (text) => text : (text) => TABLE[text][lang];
    const { ctx, page } = await openPage({ locale });
    try {
      await waitFor(page, () => document.getElementById("state-label").textContent !== window.i18n.t("Iniciando…"),
        null, "the first status");
      assertEq(await page.getAttribute("html", "lang"), lang, `${locale}: document language`);
      assertEq(await page.textContent("#code-label"), password, `${locale}: code label`);
      assertEq(await page.getAttribute("#copy-id", "aria-label"), copyLabel, `${locale}: copy button name`);
      assertEq(await page.evaluate(() => document.querySelector(".tls > span").firstChild.nodeValue), tls, `${locale}: footer`);
      // Whatever state the agent is in, its row reads in the page's language.
      const label = await page.textContent("#state-label");
      const row = Object.values(ROWS).find((r) => lookup(r[1]) === label);
      assert(row, `${locale}: state label ${JSON.stringify(label)} is no row's translation`);
      assertEq([await page.textContent("#headline"), await page.textContent("#lead")], [lookup(row[2]), lookup(row[3])],
        `${locale}: headline and lead`);
      if (locale === "en-US") {
        assertEq(await page.getAttribute("#new-password", "title"), "Generate a new password", "en: title attribute");
        assertEq(await page.getAttribute("#chat-input", "placeholder"), "Reply to the technician…", "en: placeholder");
      }
      if (lang !== "pt-BR" && locale !== "es-MX") await shot(page, "lang-" + lang);
    } finally {
      await ctx.close();
    }
  }
}, { modes: EVERY_MODE });

// ---- tests against the test double ------------------------------------

test("the translation table has 68 keys, each in English and Spanish", async () => {
  const i18n = readI18n();
  const table = i18n.TABLE;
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
  assertEq(["en-US", "", undefined, "ES"].map(i18n.pageLanguage), ["en", "pt", "pt", "es"], "page language");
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

test("at the 200-entry cap the page still shows each new technician message", async () => {
  const log = (first, last) => {
    const out = [];
    for (let i = first; i <= last; i++) {
      out.push({ from: "tecnico", text: "mensagem " + i, time: new Date(Date.UTC(2026, 0, 2, 13, 0, i)).toISOString() });
    }
    return out;
  };
  const bubbles = (page) => page.$$eval("#chat-list .bubble .text", (b) => [b.length, b[0] && b[0].textContent, b.length && b[b.length - 1].textContent]);
  fake.status = { action: "em sessão", id: ID, code: CODE, configured: true, size: 200 };
  fake.chat = log(1, 200);
  const { ctx, page } = await openPage();
  try {
    await waitFor(page, () => document.querySelectorAll("#chat-list .bubble").length === 200, null, "200 bubbles");
    assertEq(await bubbles(page), [200, "mensagem 1", "mensagem 200"], "the full log");

    // The 201st technician message: the agent drops the oldest, the count stays 200.
    await waitPolls(2);
    fake.chat = log(2, 201);
    await waitFor(page, () => {
      const b = document.querySelectorAll("#chat-list .bubble .text");
      return b.length === 200 && b[b.length - 1].textContent === "mensagem 201";
    }, null, "the 201st message");
    assertEq(await bubbles(page), [200, "mensagem 2", "mensagem 201"], "the log after the 201st message");

    // At the cap the log is fetched on every poll, but an unchanged one is not redrawn.
    await page.evaluate(() => { window.__bubble = document.querySelector("#chat-list .bubble"); });
    const fetched = fake.chatRequests;
    await waitUntil(() => fake.chatRequests >= fetched + 2, WAIT_MS, "the log to be fetched again at the cap");
    assert(await page.evaluate(() => window.__bubble === document.querySelector("#chat-list .bubble")), "an unchanged log was redrawn");

    // Below the cap an unchanged count fetches nothing.
    fake.status = { ...fake.status, size: 5 };
    fake.chat = log(1, 5);
    await waitFor(page, () => document.querySelectorAll("#chat-list .bubble").length === 5, null, "5 bubbles");
    const below = fake.chatRequests;
    await waitPolls(3);
    assertEq(fake.chatRequests, below, "chat requests while the count stands below the cap");
    assertEq(page.errors, [], "script errors");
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

// ---- tests against the real agent, relay and viewer -------------------
//
// One agent serves them all, in this order; each test first brings the agent
// to the state it starts from, so a failure does not spill into the next.

function sleep(ms) {
  return new Promise((r) => setTimeout(r, ms));
}

// Label, headline, lead, pill and colours of the page for a state word.
async function expectRow(page, action) {
  const [kind, label, headline, lead, scheme] = ROWS[action];
  await waitText(page, "#state-label", label);
  assertEq(await page.textContent("#headline"), headline, `${action}: headline`);
  assertEq(await page.textContent("#lead"), lead, `${action}: lead`);
  assertEq(await page.getAttribute("#pill", "class"), "pill " + kind, `${action}: pill`);
  assertEq(await page.getAttribute("body", "data-state"), scheme, `${action}: colour scheme`);
  assertEq(await hidden(page, "#request"), action !== "pedido", `${action}: request section hidden`);
  assertEq(await hidden(page, "#live"), action !== "em sessão", `${action}: live section hidden`);
  const on = ["conectando", "pronto", "pedido", "em sessão"].includes(action);
  assertEq(await page.isChecked("#allow"), on, `${action}: access switch`);
  assertEq(await page.evaluate(() => document.getElementById("card").classList.contains("dim")), !on, `${action}: card dimmed`);
}

async function stopSharing() {
  await live.agent.api("POST", "/api/stop", {});
  return live.agent.waitState("parado");
}

// Sharing on with the test relay and its key, unless the agent is ready already.
async function shareReady() {
  const s = await live.agent.status();
  if (s.action === "pronto") return s;
  await live.agent.api("POST", "/api/start", { relay: live.relay.url, accessKey: live.key });
  return live.agent.waitState("pronto", WAIT_MS);
}

function hostOf(relay) {
  return relay ? new URL(relay.replace(/^ws/, "http")).host : "servidor não definido";
}

function count(text, pattern) {
  return (text.match(new RegExp(pattern, "g")) || []).length;
}

async function waitUntil(fn, ms, what) {
  for (const end = Date.now() + ms; Date.now() < end;) {
    if (await fn()) return;
    await sleep(50);
  }
  if (!(await fn())) throw new Error(`timed out waiting for ${what}`);
}

// A viewer that the relay pairs with the agent, with the agent's own code.
function startViewer(status, seconds, commands) {
  return viewer(VIEWER_BIN, live.relay.url, status.id, status.code, seconds, commands);
}

// The viewer's end, once the relay has let it go too: the relay turns away
// a second technician while it still pairs the first.
async function viewerDone(v, ms = WAIT_MS) {
  const e = await v.waitExit(ms);
  await waitUntil(() => count(live.relay.log(), "técnico saiu") >= count(live.relay.log(), "técnico entrou"), WAIT_MS,
    "the relay to see the viewer leave");
  return { ...e, text: v.text() };
}

test("sharing off: the agent's page reads parado and shows the manual fields as the build asks", async () => {
  const s = await stopSharing();
  const { ctx, page } = await openPage();
  try {
    await expectRow(page, "parado");
    assertEq(await page.$$eval("#id .group", (g) => g.map((x) => x.textContent).join("")), s.id, "ID digits");
    assertEq(await page.$$eval("#code .group", (g) => g.map((x) => x.textContent).join("")), s.code, "code digits");
    // A build without a default relay and key asks for them on the page.
    assertEq(await hidden(page, "#manual"), !!s.configured, "manual fields hidden");
    assertEq(await page.textContent("#server"), hostOf(s.relay), "footer server");
    assertEq(await page.textContent("#message"), "", "message line");
    assertEq(page.errors, [], "script errors");
    await shot(page, "parado");
  } finally {
    await ctx.close();
  }
}, { modes: REAL });

test("conectando: a relay that never answers the upgrade holds the agent there until switched off", async () => {
  await stopSharing();
  const { ctx, page } = await openPage();
  try {
    await expectRow(page, "parado");
    await page.fill("#relay", live.silent.url);
    await page.fill("#access-key", live.key);
    await page.click("#allow");
    await expectRow(page, "conectando");
    await waitUntil(() => /^GET \/agent HTTP\/1\.1\r\n/.test(live.silent.requests), WAIT_MS, "the agent's upgrade request");
    assert(/^upgrade: websocket\r$/im.test(live.silent.requests), "the agent did not ask for a WebSocket");
    // Held, not passing through: still connecting several polls later.
    await sleep(2500);
    assertEq((await live.agent.status()).action, "conectando", "agent state while the relay is silent");
    await expectRow(page, "conectando");
    assert(live.silent.openSockets() >= 1, "the agent gave up the connection");
    await shot(page, "conectando");

    await page.click("#allow");
    await expectRow(page, "parado");
    // The exe gives the attempt up at once too (its log says "cancelado"),
    // but under Wine the socket of the pending upgrade stays open after the
    // WinHTTP handles are closed, until the peer ends it; so only the Linux
    // agent's socket is checked.
    if (MODE === "agent") {
      await waitUntil(() => live.silent.openSockets() === 0, WAIT_MS, "switching off to drop the pending connection");
    } else {
      await waitUntil(() => /relay: .*cancelado/.test(live.agent.log()), WAIT_MS, "switching off to cancel the attempt");
    }
  } finally {
    await ctx.close();
  }
}, { modes: REAL });

test("desconectado: the relay refuses the key from the manual fields; the right key makes it pronto", async () => {
  const s = await stopSharing();
  const { ctx, page } = await openPage();
  try {
    await expectRow(page, "parado");
    assert(!(await hidden(page, "#manual")), "manual fields shown");
    const refusals = count(live.relay.log(), "registro recusado: Acesso ao servidor negado");
    // The address is trimmed; the key goes as typed.
    await page.fill("#relay", "  " + live.relay.url + "  ");
    await page.fill("#access-key", live.key + "-errada");
    await page.click("#allow");
    await expectRow(page, "desconectado");
    await waitText(page, "#message", "Acesso ao servidor negado");
    assert(await page.evaluate(() => document.getElementById("message").classList.contains("error")), "error colour");
    assertEq(await page.textContent("#server"), hostOf(live.relay.url), "footer server");
    // A final refusal is not retried (the first retry would come 2 s later).
    await sleep(3000);
    assertEq(count(live.relay.log(), "registro recusado: Acesso ao servidor negado"), refusals + 1, "refusals at the relay");
    const refused = await live.agent.status();
    assertEq([refused.action, refused.error, refused.relay], ["desconectado", "Acesso ao servidor negado", live.relay.url],
      "agent status");
    await shot(page, "desconectado");

    await page.fill("#access-key", live.key);
    await page.click("#allow");
    await expectRow(page, "pronto");
    await waitText(page, "#message", "");
    await waitUntil(() => live.relay.log().includes("agente registrado: " + s.id), WAIT_MS, "the relay to register the agent");
    assertEq(await page.textContent("#server"), hostOf(live.relay.url), "footer server");
    assertEq(page.errors, [], "script errors");
    await shot(page, "pronto");
  } finally {
    await ctx.close();
  }
}, { modes: REAL });

test("the copy buttons put the agent's own ID and code on the clipboard", async () => {
  const s = await shareReady();
  const { ctx, page } = await openPage();
  try {
    await expectRow(page, "pronto");
    const cases = [
      ["#copy-id", s.id, "ID copiado"],
      ["#copy-code", s.code, "Senha copiada"],
      ["#copy-both", `ID: ${s.id.match(/.{1,3}/g).join(" ")}\nSenha: ${s.code}`, "ID e senha copiados"],
    ];
    for (const [button, text, message] of cases) {
      await page.evaluate(() => navigator.clipboard.writeText(""));
      await page.click(button);
      await waitText(page, "#toast", message);
      assertEq(await page.evaluate(() => navigator.clipboard.readText()), text, `${button}: clipboard`);
    }
  } finally {
    await ctx.close();
  }
}, { modes: ["agent"] });

test("a new code from the page replaces the agent's code, and only the new one admits", async () => {
  const before = await shareReady();
  const { ctx, page } = await openPage();
  try {
    await expectRow(page, "pronto");
    await page.click("#new-password");
    await waitText(page, "#toast", "Nova senha gerada");
    await waitUntil(async () => (await live.agent.status()).code !== before.code, WAIT_MS, "a new code");
    const after = await live.agent.waitState("pronto", WAIT_MS);
    await waitText(page, "#code", after.code);
    assertEq(after.id, before.id, "ID");
    const old = await viewerDone(startViewer(before, 10, ["wait-admitted"]), 15000);
    assert(old.code !== 0 && /senha incorreta/.test(old.text), `the old code: exit ${old.code}: ${old.text}`);
  } finally {
    await ctx.close();
  }
}, { modes: ["agent"] });

test("refusing from the page turns a real viewer away", async () => {
  const s = await shareReady();
  const { ctx, page } = await openPage();
  try {
    await expectRow(page, "pronto");
    const v = startViewer(s, 20, ["expect-denied"]);
    await expectRow(page, "pedido");
    await shot(page, "request");
    await page.click("#deny");
    const done = await viewerDone(v);
    assertEq(done.code, 0, `viewer exit (${done.text.trim()})`);
    assert(done.text.includes("denied O acesso foi recusado no computador remoto."), `viewer output: ${done.text}`);
    await expectRow(page, "pronto");
  } finally {
    await ctx.close();
  }
}, { modes: REAL });

test("approving from the page admits a real viewer, and chat goes both ways", async () => {
  const s = await shareReady();
  const { ctx, page } = await openPage();
  const tech = "Olá, é o suporte <b>técnico</b>";
  const reply = "Pode entrar, obrigado";
  try {
    await expectRow(page, "pronto");
    // After the reply the viewer stays a little so the page can show it.
    const v = startViewer(s, 40, ["wait-admitted", "chat", tech, "wait-chat", "sleep", "4000"]);
    await expectRow(page, "pedido");
    await page.click("#approve");
    await expectRow(page, "em sessão");
    assertEq(await page.title(), "Lumesdale · em sessão", "title");
    assert((await live.agent.status()).connected, "status connected");

    await page.waitForSelector("#chat-list .bubble.tecnico", { timeout: WAIT_MS });
    assertEq(await page.$$eval("#chat-list .bubble", (b) => b.map((x) => [x.className, x.querySelector(".text").textContent])),
      [["bubble tecnico", tech]], "technician's bubble");
    await waitFor(page, () => document.activeElement === document.getElementById("chat-input"), null, "focus in the chat input");
    await shot(page, "live");

    await page.fill("#chat-input", "  " + reply + " ");
    await page.press("#chat-input", "Enter");
    await v.waitOutput(new RegExp("^chat " + reply + "\\r?$", "m"), WAIT_MS, "the page's reply");
    await page.waitForSelector("#chat-list .bubble.local", { timeout: WAIT_MS });
    assertEq(await page.$$eval("#chat-list .bubble.local", (b) => b.map((x) => [x.querySelector(".who").textContent, x.querySelector(".text").textContent])),
      [["Você", reply]], "local bubble");
    await shot(page, "chat");

    const done = await viewerDone(v, 15000);
    assertEq(done.code, 0, `viewer exit (${done.text.trim()})`);
    // The viewer left: ready again, and the log went with the session.
    await expectRow(page, "pronto");
    await page.waitForSelector("#chat[hidden]", { state: "attached", timeout: WAIT_MS });
    assertEq(page.errors, [], "script errors");
  } finally {
    await ctx.close();
  }
}, { modes: REAL });

test("the 201st technician message shows although the log stays at 200 entries", async () => {
  const s = await shareReady();
  const { ctx, page } = await openPage();
  try {
    await expectRow(page, "pronto");
    const burst = [];
    for (let i = 1; i <= 200; i++) burst.push("chat", "técnico " + i);
    // The pause lets the page draw the full log before the message that
    // leaves the count at 200.
    const v = startViewer(s, 60, ["wait-admitted", ...burst, "sleep", "4000", "chat", "técnico 201", "sleep", "4000"]);
    await expectRow(page, "pedido");
    await page.click("#approve");
    await expectRow(page, "em sessão");
    await waitFor(page, () => {
      const b = document.querySelectorAll("#chat-list .bubble .text");
      return b.length === 200 && b[b.length - 1].textContent === "técnico 201";
    }, null, "the 201st technician message");
    assertEq(await page.$$eval("#chat-list .bubble .text", (b) => b[0].textContent), "técnico 2", "the oldest entry shown");
    assertEq((await live.agent.status()).size, 200, "the agent's count");
    await shot(page, "chat-cap");
    const done = await viewerDone(v, 20000);
    assertEq(done.code, 0, `viewer exit (${done.text.trim()})`);
    await expectRow(page, "pronto");
    assertEq(page.errors, [], "script errors");
  } finally {
    await ctx.close();
  }
}, { modes: REAL });

test("ending the session from the page drops the viewer and keeps access on", async () => {
  const s = await shareReady();
  const { ctx, page } = await openPage();
  try {
    await expectRow(page, "pronto");
    const v = startViewer(s, 40, ["wait-admitted", "watch", "30"]);
    await expectRow(page, "pedido");
    await page.click("#approve");
    await expectRow(page, "em sessão");
    await page.click("#end");
    await waitText(page, "#toast", "Sessão encerrada");
    const done = await viewerDone(v);
    assert(done.code !== 0 && /conexão encerrada/.test(done.text), `viewer: exit ${done.code}: ${done.text}`);
    assert(live.relay.log().includes("kick: técnico desconectado de " + s.id), "the relay was not asked to end the viewer");
    await expectRow(page, "pronto");
    assertEq((await live.agent.status()).action, "pronto", "agent state");
  } finally {
    await ctx.close();
  }
}, { modes: ["agent"] });

// Ends the agent: keep it last.
test("the page turns to the closed screen when the agent ends", async () => {
  await shareReady();
  const { ctx, page } = await openPage();
  try {
    await expectRow(page, "pronto");
    const exit = await live.agent.end(WAIT_MS * 2);
    assertEq(exit.code, 0, "agent exit status");
    await waitText(page, "#state-label", "Fechado");
    assertEq(await page.textContent("#headline"), "O Lumesdale foi fechado", "headline");
    assertEq(await page.textContent("#lead"), "Abra o programa de novo para permitir acesso.", "lead");
    for (const sel of ["#request", "#live", "#chat"]) assert(await hidden(page, sel), `${sel} hidden`);
    assert(await page.evaluate(() => document.getElementById("card").classList.contains("dim")), "card dimmed");
    await shot(page, "closed");
  } finally {
    await ctx.close();
  }
}, { modes: REAL });

// ---- main -------------------------------------------------------------

async function startPrograms() {
  const work = tempDir();
  const key = "chave-de-teste-" + Date.now();
  const launch = MODE === "exe" ? { exe: exePath, wine: process.env.WINE || "/usr/lib/wine/wine64" } : { binary: agentPath };
  live = { work, key };
  live.relay = await Relay.start(RELAY_BIN, ["-access-key", key]);
  live.silent = await SilentServer.start();
  live.agent = await Agent.start(launch, work);
}

async function stopPrograms() {
  if (!live) return;
  // Their output stays beside the screenshots: agent.log, agent-relay.log (or exe.log, exe-relay.log).
  for (const [file, p] of [[`${MODE}-relay.log`, live.relay], [`${MODE}.log`, live.agent]]) {
    if (p) fs.writeFileSync(path.join(artifacts, file), p.log());
  }
  await endAll();
  if (live.silent) await live.silent.stop();
  fs.rmSync(live.work, { recursive: true, force: true });
}

async function main() {
  fs.mkdirSync(artifacts, { recursive: true });
  TABLE = readI18n().TABLE;
  let passed = 0, failed = 0, n = 0;
  try {
    if (MODE === "double") fake = await new FakePanel(webDir).listen();
    if (REAL.includes(MODE)) await startPrograms();
    // Chromium's sandbox cannot start as root; elsewhere it stays on. The
    // rest keeps Chromium off the network, which this machine closes anyway.
    browser = await chromium.launch({
      executablePath: chromiumPath(),
      chromiumSandbox: process.getuid() !== 0,
      args: ["--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
        "--disable-component-update", "--disable-sync"],
    });
    for (const t of tests) {
      if (!t.modes.includes(MODE)) continue;
      n++;
      if (fake) fake.reset();
      try {
        await t.fn();
        passed++;
        console.log(`ok ${n} - ${t.name}`);
      } catch (e) {
        failed++;
        console.log(`not ok ${n} - ${t.name}`);
        console.log("  # " + String(e && e.stack || e).split("\n").slice(0, 16).join("\n  # "));
      }
    }
  } finally {
    if (browser) await browser.close();
    if (fake) await fake.close();
    await stopPrograms();
  }
  console.log(`${passed} passed, ${failed} failed`);
  process.exitCode = failed ? 1 : 0;
}

main().catch(async (e) => {
  console.log("not ok - browser test setup: " + String(e && e.message || e).split("\n").join("\n  # "));
  console.log("0 passed, 1 failed");
  await endAll();
  process.exit(1);
});
