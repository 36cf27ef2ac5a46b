// The real programs behind the browser tests: the development relay, the
// agent (the Linux binary, or the exe under Wine) in embedded mode with its
// own token and identity file, the development viewer, and a loopback
// server that takes connections and never answers them. Everything listens
// on loopback; every process is ended by its PID and every wait is bounded.
import { spawn } from "node:child_process";
import crypto from "node:crypto";
import fs from "node:fs";
import net from "node:net";
import os from "node:os";
import path from "node:path";

const children = new Set();

function sleep(ms) {
  return new Promise((r) => setTimeout(r, ms));
}

// A started program: its output kept in memory, its end as a promise.
class Program {
  constructor(name, cmd, args, options = {}) {
    this.name = name;
    this.out = "";
    this.err = "";
    this.proc = spawn(cmd, args, { stdio: ["pipe", "pipe", "pipe"], ...options });
    this.pid = this.proc.pid;
    children.add(this);
    this.proc.stdout.on("data", (d) => { this.out += d; });
    this.proc.stderr.on("data", (d) => { this.err += d; });
    this.proc.stdin.on("error", () => {});
    this.exited = new Promise((resolve) => {
      this.proc.on("error", (e) => {
        this.err += String(e);
        children.delete(this);
        resolve({ code: -1, signal: null });
      });
      this.proc.on("close", (code, signal) => {
        children.delete(this);
        resolve({ code, signal });
      });
    });
    this.exit = null;
    this.exited.then((e) => { this.exit = e; });
  }

  get running() {
    return this.exit === null;
  }

  text() {
    return this.out + this.err;
  }

  // Resolves with the first match of the pattern in the output, or throws.
  async waitOutput(pattern, ms, what) {
    for (const end = Date.now() + ms; Date.now() < end;) {
      const m = this.text().match(pattern);
      if (m) return m;
      if (!this.running) break;
      await sleep(50);
    }
    const m = this.text().match(pattern);
    if (m) return m;
    throw new Error(`${this.name}: no ${what || pattern} in its output${this.running ? ` after ${ms} ms` : " before it ended"}:\n` +
      this.text().split("\n").slice(-12).join("\n"));
  }

  // Resolves with the exit once the program ends, or throws after ms.
  async waitExit(ms) {
    const timer = sleep(ms).then(() => null);
    const e = await Promise.race([this.exited, timer]);
    if (!e) throw new Error(`${this.name} still runs after ${ms} ms`);
    return e;
  }

  async kill(ms = 5000) {
    if (!this.running) return this.exit;
    try { process.kill(this.pid, "SIGTERM"); } catch {}
    const e = await Promise.race([this.exited, sleep(ms).then(() => null)]);
    if (e) return e;
    try { process.kill(this.pid, "SIGKILL"); } catch {}
    return Promise.race([this.exited, sleep(ms).then(() => null)]);
  }
}

// Ends every program still running, each by its own PID.
export async function endAll() {
  await Promise.all([...children].map((c) => c.kill()));
}

export class Relay {
  // flags: extra relay flags, e.g. ["-access-key", KEY]; listen: its
  // address, a free loopback port unless told.
  static async start(binary, flags = [], listen = "127.0.0.1:0") {
    const r = new Relay();
    r.program = new Program("relay", binary, ["-listen", listen, ...flags]);
    const m = await r.program.waitOutput(/escutando em (ws:\/\/127\.0\.0\.1:\d+)/, 10000, "listening line");
    r.url = m[1];
    return r;
  }

  log() {
    return this.program.text();
  }

  stop() {
    return this.program.kill();
  }
}

// Accepts TCP connections on loopback and never answers: a relay address
// whose WebSocket upgrade hangs, so the agent stays "conectando".
export class SilentServer {
  static async start() {
    const s = new SilentServer();
    s.sockets = [];
    s.requests = "";
    s.server = net.createServer((socket) => {
      const entry = { socket, closed: false };
      s.sockets.push(entry);
      socket.on("data", (d) => { s.requests += d.toString("latin1"); });
      socket.on("close", () => { entry.closed = true; });
      socket.on("error", () => {});
    });
    await new Promise((resolve) => s.server.listen(0, "127.0.0.1", resolve));
    s.url = `ws://127.0.0.1:${s.server.address().port}`;
    return s;
  }

  openSockets() {
    return this.sockets.filter((e) => !e.closed).length;
  }

  stop() {
    for (const e of this.sockets) e.socket.destroy();
    return new Promise((resolve) => this.server.close(resolve));
  }
}

// The agent in embedded mode: it quits when its standard input ends.
export class Agent {
  // launch: { binary } for the Linux agent or { exe, wine } for the exe.
  static async start(launch, work) {
    const a = new Agent();
    a.token = crypto.randomBytes(24).toString("hex");
    const identity = path.join(work, "identity.json");
    const env = { ...process.env, TELLVANE_CONTROL_TOKEN: a.token, TELLVANE_IDENTITY_FILE: identity };
    let cmd, args;
    if (launch.exe) {
      // Wine reaches the Unix file system through its Z: drive.
      env.TELLVANE_IDENTITY_FILE = "Z:" + identity.replace(/\//g, "\\");
      env.WINEPREFIX = process.env.WINEPREFIX || "/var/cache/lumesdale-wine/prefix";
      env.WINEDEBUG = process.env.WINEDEBUG || "-all";
      cmd = launch.wine;
      args = [launch.exe, "--embedded"];
    } else {
      cmd = launch.binary;
      args = ["--embedded"];
    }
    a.exe = !!launch.exe;
    a.program = new Program(launch.exe ? "exe" : "agent", cmd, args, { env });
    const m = await a.program.waitOutput(/^TELLVANE_LISTEN (\S+?)\r?$/m, launch.exe ? 60000 : 15000, "TELLVANE_LISTEN line");
    a.listen = m[1];
    a.url = `http://${a.listen}/#k=${a.token}`;
    return a;
  }

  async api(method, route, body) {
    const res = await fetch(`http://${this.listen}${route}`, {
      method,
      headers: { "X-Tellvane-Token": this.token, "Content-Type": "application/json" },
      body: body === undefined ? undefined : JSON.stringify(body),
      signal: AbortSignal.timeout(this.exe ? 10000 : 5000),
    });
    const text = await res.text();
    if (!res.ok) throw new Error(`${method} ${route}: ${res.status} ${text.trim()}`);
    return text ? JSON.parse(text) : null;
  }

  status() {
    return this.api("GET", "/api/status");
  }

  // Waits until the status's "action" is the word; returns that status.
  async waitState(word, ms = 15000) {
    let s;
    for (const end = Date.now() + ms; Date.now() < end;) {
      s = await this.status();
      if (s.action === word) return s;
      await sleep(100);
    }
    throw new Error(`the agent's state never became ${word}; last status ${JSON.stringify(s)}`);
  }

  // Closing standard input is how the controlling application ends it.
  async end(ms) {
    this.program.proc.stdin.end();
    return this.program.waitExit(ms);
  }

  log() {
    return this.program.text();
  }
}

// One viewer run; the commands go after the connection flags.
export function viewer(binary, relayUrl, id, code, timeoutSeconds, commands) {
  return new Program("viewer", binary,
    ["-relay", relayUrl, "-id", id, "-code", code, "-timeout", String(timeoutSeconds), ...commands]);
}

export function tempDir() {
  return fs.mkdtempSync(path.join(os.tmpdir(), "lumesdale-browser-"));
}
