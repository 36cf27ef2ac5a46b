// The panel's install button end to end, for the exe under Wine, in the
// installed-mode tests' own prefix (LUMESDALE_INSTALLED_WINEPREFIX): a
// standalone copy in embedded mode shows its panel in Chromium; pressing
// install runs the elevated installer (Wine elevates "runas" without a
// prompt), the page shows the closed screen as the standalone copy quits,
// and the service starts the installed copy's helper, which opens its own
// panel (Edge, here the fake that records its start) and is ready there
// with the same ID. At the end the installed copy removes itself.
//
// The standalone copy is Lumesdale-servicetest.exe (beside the exe named
// by LUMESDALE_AGENT_EXE): its default relay and access key name the relay
// started here on a fixed loopback port, since the service starts its
// helper with "--session" alone.
//
// Prints "ok N - name" / "not ok N - name" lines and "N passed, N failed".
import { chromium } from "playwright-core";
import { execFileSync, spawnSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { Agent, Relay, endAll, tempDir } from "./real_agent.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
const root = path.resolve(here, "../..");
const artifacts = path.join(root, "build", "browser-artifacts");
const winBin = path.dirname(process.env.LUMESDALE_AGENT_EXE);
const STANDALONE_EXE = path.join(winBin, "Lumesdale-servicetest.exe");
const FAKE_EDGE = path.join(winBin, "tests", "fake_edge.exe");
const WINE = process.env.WINE || "/usr/lib/wine/wine64";
const PREFIX = process.env.LUMESDALE_INSTALLED_WINEPREFIX;
const RELAY_BIN = process.env.LUMESDALE_RELAY || path.join(root, "build/linux/tools/relay/tellvane-relay");
// Built into Lumesdale-servicetest.exe (src/agent/CMakeLists.txt).
const RELAY_LISTEN = "127.0.0.1:47871";
const ACCESS_KEY = "5e41ce7e57000000000000000000000000000000000000000000000000000001";
const ID = "314159265358";
const CODE = "27182818";
// Wine takes its time over an installation: the service stopped, the copy,
// the service started, a helper in the session.
const SLOW_MS = 120000;

const DRIVE_C = path.join(PREFIX || "", "drive_c");
const INSTALL_DIR = path.join(DRIVE_C, "Program Files", "Morvath Remote");
const INSTALLED_WIN = "C:\\Program Files\\Morvath Remote\\Morvath Remote.exe";
const DATA_DIR = path.join(DRIVE_C, "ProgramData", "Morvath Remote");
const EDGE_DIR = path.join(DRIVE_C, "users", os.userInfo().username, "AppData", "Local", "Microsoft", "Edge", "Application");
const UNINSTALL_KEY = "HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\MorvathRemote";
const wineEnv = { ...process.env, WINEPREFIX: PREFIX, WINEDEBUG: process.env.WINEDEBUG || "-all" };

function sleep(ms) {
  return new Promise((r) => setTimeout(r, ms));
}

function assert(cond, message) {
  if (!cond) throw new Error(message);
}

// A Wine command in the installed prefix: its exit status (-1 when it ran out of time).
function wine(args, ms = 60000) {
  const r = spawnSync(WINE, args, { env: wineEnv, timeout: ms, stdio: "ignore" });
  return r.status === null ? -1 : r.status;
}

async function until(what, ms, fn) {
  for (const end = Date.now() + ms; Date.now() < end;) {
    const v = await fn();
    if (v) return v;
    await sleep(200);
  }
  const v = await fn();
  if (v) return v;
  throw new Error(`timed out waiting for ${what}`);
}

function edgeLaunches() {
  return fs.existsSync(EDGE_DIR) ? fs.readdirSync(EDGE_DIR).filter((f) => /^launch-\d+\.txt$/.test(f)) : [];
}

function installedLeft() {
  const left = [];
  if (fs.existsSync(INSTALL_DIR)) left.push(INSTALL_DIR);
  if (fs.existsSync(DATA_DIR)) left.push(DATA_DIR);
  if (wine(["reg", "query", UNINSTALL_KEY], 20000) === 0) left.push("the uninstall key");
  if (wine(["sc", "query", "MorvathRemote"], 20000) === 0) left.push("the service");
  return left;
}

// What an earlier, broken run may have left, then what this one did: the
// removal by the installed copy and Wine's restart for what it scheduled.
function removeAll() {
  if (fs.existsSync(path.join(INSTALL_DIR, "Morvath Remote.exe"))) wine([INSTALLED_WIN, "--uninstall"]);
  wine(["wineboot", "-r"]);
  wine(["sc", "delete", "MorvathRemote"], 20000);
  wine(["reg", "delete", UNINSTALL_KEY, "/f"], 20000);
  fs.rmSync(INSTALL_DIR, { recursive: true, force: true });
  fs.rmSync(DATA_DIR, { recursive: true, force: true });
}

async function openPage(browser, url) {
  const ctx = await browser.newContext({ locale: "pt-BR", reducedMotion: "reduce", viewport: { width: 400, height: 640 } });
  await ctx.addInitScript(() => {
    window.__closeCalls = 0;
    window.close = () => { window.__closeCalls++; };
    window.resizeTo = () => {};
  });
  const page = await ctx.newPage();
  page.errors = [];
  page.on("pageerror", (e) => page.errors.push(e.message));
  await page.goto(url);
  return { ctx, page };
}

function waitText(page, selector, text, ms) {
  return page.waitForFunction(([s, t]) => {
    const el = document.querySelector(s);
    return el && el.textContent.trim() === t;
  }, [selector, text], { timeout: ms, polling: 100 }).catch(async () => {
    const got = await page.textContent(selector).catch(() => "?");
    throw new Error(`${selector} never read ${JSON.stringify(text)} (it reads ${JSON.stringify(got)})`);
  });
}

function digits(page, selector) {
  return page.evaluate((s) => document.querySelector(s).textContent.replace(/\s/g, ""), selector);
}

async function main() {
  const results = [];
  let browser, relay, standalone, work;
  const run = async (name, fn) => {
    try {
      await fn();
      results.push([true, name]);
    } catch (e) {
      results.push([false, name, e]);
    }
    const [ok, , err] = results[results.length - 1];
    console.log(`${ok ? "ok" : "not ok"} ${results.length} - ${name}`);
    if (!ok) console.log("  # " + String(err && err.stack || err).split("\n").slice(0, 12).join("\n  # "));
    return ok;
  };

  fs.mkdirSync(artifacts, { recursive: true });
  // A server that stays: when the standalone copy, the last ordinary
  // program of the prefix, ends, Wine would otherwise shut the new
  // service down a moment later.
  spawnSync("wineserver", ["-p"], { env: wineEnv, stdio: "ignore", timeout: 20000 });
  removeAll();
  fs.mkdirSync(EDGE_DIR, { recursive: true });
  fs.copyFileSync(FAKE_EDGE, path.join(EDGE_DIR, "msedge.exe"));
  try {
    work = tempDir();
    fs.mkdirSync(path.join(work, "standalone"));
    const exe = path.join(work, "standalone", "Lumesdale.exe");
    fs.copyFileSync(STANDALONE_EXE, exe);
    fs.writeFileSync(path.join(work, "identity.json"), JSON.stringify({ id: ID, password: CODE }));
    relay = await Relay.start(RELAY_BIN, ["-access-key", ACCESS_KEY], RELAY_LISTEN);
    process.env.WINEPREFIX = PREFIX;
    standalone = await Agent.start({ exe, wine: WINE }, work);
    await standalone.api("POST", "/api/start", { relay: "", accessKey: "" });
    await standalone.waitState("pronto", 60000);
    browser = await chromium.launch({
      executablePath: process.env.CHROMIUM || execFileSync("sh", ["-c", "command -v chromium"], { encoding: "utf8" }).trim(),
      chromiumSandbox: process.getuid() !== 0,
      args: ["--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
        "--disable-component-update", "--disable-sync"],
    });

    await run("the install button installs the standalone exe, whose page shows the closed screen as it quits", async () => {
      const { page } = await openPage(browser, standalone.url);
      await waitText(page, "#state-label", "Pronto", 20000);
      await page.waitForSelector("#install:not([hidden])", { timeout: 20000 });
      assert((await digits(page, "#id")) === ID, "the standalone copy's ID on its page");
      await page.screenshot({ path: path.join(artifacts, "exe-install-button.png") });
      await page.click("#install");
      await waitText(page, "#toast", "Confirme a permissão de administrador do Windows", 20000);
      await waitText(page, "#headline", "Instalado neste computador", SLOW_MS);
      assert(fs.existsSync(path.join(INSTALL_DIR, "Morvath Remote.exe")), "no installed exe");
      const exit = await standalone.program.waitExit(20000);
      assert(exit.code === 0, `the standalone copy ended with ${JSON.stringify(exit)}`);
      await waitText(page, "#state-label", "Fechado", 20000);
      await waitText(page, "#headline", "O Lumesdale foi fechado", 1000);
      await page.waitForFunction(() => window.__closeCalls > 0, null, { timeout: 10000 });
      await page.screenshot({ path: path.join(artifacts, "exe-install-closed.png") });
      assert(page.errors.length === 0, `script errors: ${page.errors}`);
    });

    // Whatever the page showed, an installation that took place is looked at.
    if (fs.existsSync(path.join(INSTALL_DIR, "Morvath Remote.exe"))) {
      await run("the service's helper of the installed copy opens its panel, ready with the same ID", async () => {
        const launch = await until("the helper to open its panel in Edge", SLOW_MS, () => edgeLaunches()[0]);
        const args = fs.readFileSync(path.join(EDGE_DIR, launch), "utf8").split(/\r?\n/);
        const url = (args.find((a) => a.startsWith("--app=")) || "").slice("--app=".length);
        assert(/^http:\/\/127\.0\.0\.1:\d+\/#k=[0-9a-f]{48}$/.test(url), `Edge started with ${JSON.stringify(args)}`);
        assert(!fs.existsSync(path.join(DATA_DIR, "mostrar-painel")), "the marker is still there");
        const identity = JSON.parse(fs.readFileSync(path.join(DATA_DIR, "identity.json"), "utf8"));
        assert(identity.id === ID, `installed identity ${JSON.stringify(identity)}`);
        const { page } = await openPage(browser, url);
        await waitText(page, "#state-label", "Pronto", SLOW_MS);
        assert((await digits(page, "#id")) === ID, `the helper's ID ${await digits(page, "#id")}`);
        assert((await digits(page, "#code")) === CODE, "the helper's code");
        assert(await page.evaluate(() => document.getElementById("install").hidden), "install shown on the installed copy");
        assert(!(await page.evaluate(() => document.getElementById("unattended-row").hidden)), "no unattended row");
        assert(relay.log().includes(`agente registrado: ${ID}`), "the relay never saw the ID");
        await page.screenshot({ path: path.join(artifacts, "exe-installed-helper.png") });
      });
    }

    await run("the installed copy removes everything it installed", async () => {
      const rc = wine([INSTALLED_WIN, "--uninstall"]);
      assert(rc === 0, `--uninstall ended with ${rc}`);
      wine(["wineboot", "-r"]);
      const left = installedLeft();
      assert(left.length === 0, `left behind: ${left.join(", ")}`);
    });
  } catch (e) {
    results.push([false, "setup", e]);
    console.log(`not ok ${results.length} - the install test starts its programs`);
    console.log("  # " + String(e && e.stack || e).split("\n").slice(0, 12).join("\n  # "));
  } finally {
    if (browser) await browser.close();
    if (relay) fs.writeFileSync(path.join(artifacts, "exe-install-relay.log"), relay.log());
    if (standalone) fs.writeFileSync(path.join(artifacts, "exe-install-standalone.log"), standalone.log());
    await endAll();
    removeAll();
    fs.rmSync(EDGE_DIR, { recursive: true, force: true });
    if (work) fs.rmSync(work, { recursive: true, force: true });
    // Last, the prefix's own server: it ends whatever of ours a failed
    // check left running there (this prefix belongs to the installed-mode tests).
    spawnSync("wineserver", ["-k"], { env: wineEnv, stdio: "ignore", timeout: 20000 });
  }
  const failed = results.filter((r) => !r[0]).length;
  console.log(`${results.length - failed} passed, ${failed} failed`);
  process.exitCode = failed ? 1 : 0;
}

main().catch(async (e) => {
  console.log("not ok - install test: " + String(e && e.message || e));
  console.log("0 passed, 1 failed");
  await endAll();
  process.exit(1);
});
