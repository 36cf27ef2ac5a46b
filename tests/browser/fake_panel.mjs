// A test double of the agent's panel server: serves web/ like the agent does
// and answers the /api/* routes with the same JSON shapes, from state the
// test sets. It listens on loopback only.
import http from "node:http";
import fs from "node:fs";
import path from "node:path";

const STATIC = {
  "/": ["index.html", "text/html; charset=utf-8", "no-store"],
  "/style.css": ["style.css", "text/css", null],
  "/fonts/Inter.woff2": ["fonts/Inter.woff2", "font/woff2", "public, max-age=86400"],
  "/icon.png": ["icon.png", "image/png", "no-cache"],
  "/i18n.js": ["i18n.js", "text/javascript", null],
  "/app.js": ["app.js", "text/javascript", null],
};

// Field order and empty-value omission of the status record.
const STATUS_KEYS = ["type", "id", "code", "action", "relay", "error", "connected", "width", "height",
  "configured", "text", "installed", "canInstall", "unattended", "size"];

function statusJson(fields) {
  const out = {};
  for (const key of STATUS_KEYS) {
    const v = key === "type" ? "status" : fields[key];
    if (v === undefined || v === null || v === "" || v === false || v === 0) continue;
    out[key] = v;
  }
  // The agent escapes <, > and & inside strings.
  return JSON.stringify(out).replace(/</g, "\\u003c").replace(/>/g, "\\u003e").replace(/&/g, "\\u0026") + "\n";
}

function plain(res, code, text) {
  res.writeHead(code, { "Content-Type": "text/plain; charset=utf-8", "X-Content-Type-Options": "nosniff" });
  res.end(text + "\n");
}

export class FakePanel {
  constructor(webDir) {
    this.webDir = webDir;
    this.token = "a".repeat(48);
    this.status = { action: "parado" };
    this.chat = null; // null is what the agent writes for an empty log
    this.replies = {}; // "/api/start" → { code, text } for a refusal
    this.posts = [];
    this.statusRequests = 0;
    this.chatRequests = 0;
    this.down = false;
    this.server = http.createServer((req, res) => this.handle(req, res));
  }

  async listen() {
    await new Promise((resolve) => this.server.listen(0, "127.0.0.1", resolve));
    this.port = this.server.address().port;
    return this;
  }

  url(token = this.token) {
    return `http://127.0.0.1:${this.port}/` + (token === null ? "" : `#k=${token}`);
  }

  reset(status = { action: "parado" }) {
    this.status = status;
    this.chat = null;
    this.replies = {};
    this.posts = [];
    this.down = false;
  }

  close() {
    this.server.closeAllConnections?.();
    return new Promise((resolve) => this.server.close(resolve));
  }

  handle(req, res) {
    if (this.down) {
      req.socket.destroy();
      return;
    }
    const url = new URL(req.url, "http://127.0.0.1");
    if (!url.pathname.startsWith("/api/")) return this.serveStatic(req, res, url.pathname);
    if (req.headers["x-tellvane-token"] !== this.token) return plain(res, 403, "Acesso negado");

    if (req.method === "GET" && url.pathname === "/api/status") {
      this.statusRequests++;
      res.writeHead(200, { "Content-Type": "application/json" });
      return res.end(statusJson(this.status));
    }
    if (req.method === "GET" && url.pathname === "/api/chat") {
      this.chatRequests++;
      res.writeHead(200, { "Content-Type": "application/json" });
      return res.end(JSON.stringify(this.chat && this.chat.length ? this.chat : null) + "\n");
    }
    if (req.method !== "POST") return plain(res, 404, "404 page not found");

    const chunks = [];
    req.on("data", (c) => chunks.push(c));
    req.on("end", () => {
      const raw = Buffer.concat(chunks).toString("utf8");
      let body;
      try {
        body = JSON.parse(raw);
      } catch {
        body = undefined;
      }
      this.posts.push({
        path: url.pathname,
        token: req.headers["x-tellvane-token"],
        contentType: req.headers["content-type"],
        raw,
        body,
      });
      const reply = this.replies[url.pathname];
      if (reply) return plain(res, reply.code, reply.text);
      res.writeHead(204);
      res.end();
    });
  }

  serveStatic(req, res, pathname) {
    const entry = STATIC[pathname];
    if (!entry || (req.method !== "GET" && req.method !== "HEAD")) return plain(res, 404, "404 page not found");
    const [file, type, cache] = entry;
    const headers = { "Content-Type": type };
    if (cache) headers["Cache-Control"] = cache;
    res.writeHead(200, headers);
    res.end(req.method === "HEAD" ? undefined : fs.readFileSync(path.join(this.webDir, file)));
  }
}
