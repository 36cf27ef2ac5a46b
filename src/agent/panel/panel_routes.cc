// The panel's routes: the host guard, the token check, the API that the
// panel page and an embedding application drive the agent with, and the
// page's own files. The handler keeps no state: every route reads or
// changes the agent record, or calls the operation that owns the change.

#include <chrono>
#include <set>

#include "agent/agent.h"
#include "agent/exchange/chat.h"
#include "agent/machine/identity.h"
#include "agent/panel/panel_files.h"
#include "agent/panel/panel_server.h"
#include "wire/json.h"
#include "wire/message.h"

namespace agent {
namespace {

constexpr size_t kSmallBody = 1024;
constexpr size_t kChatBody = 16384;
// The page gets its answer before the standalone copy ends for the install.
constexpr auto kInstallQuitDelay = std::chrono::milliseconds(800);

PanelAnswer errorAnswer(int status, std::string_view text) {
  PanelAnswer a;
  a.status = status;
  a.set("Content-Type", "text/plain; charset=utf-8");
  a.set("X-Content-Type-Options", "nosniff");
  a.body = std::string(text) + "\n";
  return a;
}

PanelAnswer noContent() {
  PanelAnswer a;
  a.status = 204;
  return a;
}

PanelAnswer jsonAnswer(std::string json) {
  PanelAnswer a;
  a.set("Content-Type", "application/json");
  a.body = std::move(json) + "\n";
  return a;
}

PanelAnswer notFound() { return errorAnswer(404, "404 page not found"); }

// Splits a Host value the way the net address syntax does: "h:p", or
// "[h]:p" for IPv6. No port, a colon inside an unbracketed host or a stray
// bracket fails. The port itself is not looked at.
bool splitHostPort(std::string_view hostport, std::string_view& host) {
  size_t colon = hostport.rfind(':');
  if (colon == std::string_view::npos) return false;
  size_t j = 0, k = 0;
  if (hostport.front() == '[') {
    size_t end = hostport.find(']');
    if (end == std::string_view::npos || end + 1 != colon) return false;
    host = hostport.substr(1, end - 1);
    j = 1;
    k = end + 1;
  } else {
    host = hostport.substr(0, colon);
    if (host.find(':') != std::string_view::npos) return false;
  }
  if (hostport.substr(j).find('[') != std::string_view::npos) return false;
  if (hostport.substr(k).find(']') != std::string_view::npos) return false;
  return true;
}

// Only the loopback names a page on this machine reaches us by. A page
// elsewhere that resolves its own name to 127.0.0.1 sends that name and is
// refused, whatever the port.
bool localHost(const std::optional<std::string>& hostHeader) {
  if (!hostHeader) return false;
  std::string_view host;
  if (!splitHostPort(*hostHeader, host)) return false;
  return host == "127.0.0.1" || host == "localhost" || host == "::1";
}

// Same length and same bytes; the time taken does not depend on where the
// first difference is.
bool tokenMatches(std::string_view want, const std::optional<std::string>& got) {
  if (!got || got->empty() || want.empty() || got->size() != want.size()) return false;
  unsigned char diff = 0;
  for (size_t i = 0; i < want.size(); ++i) {
    diff |= static_cast<unsigned char>(want[i] ^ (*got)[i]);
  }
  return diff == 0;
}

// The body's first JSON value, from at most `limit` bytes; what follows it
// is ignored. The fields bound to `reader` take what the object holds.
bool readBody(PanelRequest& r, size_t limit, const wire::ObjectReader& reader) {
  Result<std::string> body = r.readBody(limit);
  if (!body.ok()) return false;
  Result<wire::Json> value = wire::parseJsonObject(*body, /*allowTrailing=*/true);
  if (!value.ok()) return false;
  return reader.read(*value).ok();
}

bool runningInstalled(Agent& a) {
  return a.config.runningInstalled ? a.config.runningInstalled() : false;
}

// --- Page files ------------------------------------------------------------

// Takes every GET whose path no other route names; the page itself only at
// exactly "/".
PanelAnswer serveFile(const PanelRequest& r) {
  const PanelFile* f = findPanelFile(r.path);
  if (!f) return notFound();
  std::optional<std::string_view> data = embeddedWebFile(f->file);
  if (!data) return notFound();
  PanelAnswer a;
  a.set("Content-Type", f->contentType);
  if (!f->cacheControl.empty()) a.set("Cache-Control", f->cacheControl);
  a.body = std::string(*data);
  return a;
}

// --- API ---------------------------------------------------------------------

PanelAnswer getStatus(Agent& a, PanelRequest&) {
  {
    std::lock_guard lock(a.mu);
    a.panelSeen = base::Clock::now();
  }
  return jsonAnswer(wire::toJson(a.status()));
}

std::string chatLogJson(const std::vector<ChatMsg>& log) {
  // An empty log is written as null, which the page reads like [].
  if (log.empty()) return "null";
  std::string out = "[";
  for (size_t i = 0; i < log.size(); ++i) {
    if (i > 0) out += ',';
    out += chatMsgJson(log[i]);
  }
  return out + "]";
}

PanelAnswer getChat(Agent& a, PanelRequest&) {
  std::vector<ChatMsg> log;
  {
    std::lock_guard lock(a.mu);
    log = a.chat;
  }
  return jsonAnswer(chatLogJson(log));
}

PanelAnswer postChat(Agent& a, PanelRequest& r) {
  std::string text;
  wire::ObjectReader reader;
  reader.text("text", text);
  if (!readBody(r, kChatBody, reader)) return errorAnswer(400, "Pedido inválido");
  if (Status s = a.chatFromLocal(std::move(text)); !s.ok()) return errorAnswer(409, "Sem sessão ativa");
  return noContent();
}

PanelAnswer postStart(Agent& a, PanelRequest& r) {
  std::string relay, accessKey;
  wire::ObjectReader reader;
  reader.text("relay", relay);
  reader.text("accessKey", accessKey);
  if (!readBody(r, kSmallBody, reader)) return errorAnswer(400, "Dados inválidos");
  if (Status s = a.start(relay, accessKey); !s.ok()) return errorAnswer(400, s.error().message());
  return noContent();
}

PanelAnswer postStop(Agent& a, PanelRequest&) {
  a.stop();
  return noContent();
}

PanelAnswer postNewPassword(Agent& a, PanelRequest&) {
  if (Status s = newPassword(a); !s.ok()) return errorAnswer(400, s.error().message());
  return noContent();
}

PanelAnswer postApprove(Agent& a, PanelRequest& r) {
  // A missing "allow" refuses: the answer is yes only when the body says so.
  bool allow = false;
  wire::ObjectReader reader;
  reader.boolean("allow", allow);
  if (!readBody(r, kSmallBody, reader)) return errorAnswer(400, "Pedido inválido");
  const Answer answer = allow ? Answer::kAllow : Answer::kRefuse;
  if (Status s = a.answerApproval(answer); !s.ok()) return errorAnswer(409, s.error().message());
  return noContent();
}

PanelAnswer postInstall(Agent& a, PanelRequest&) {
  if (runningInstalled(a) || !a.config.requestInstall) return errorAnswer(400, "Instalação indisponível aqui");
  if (Status s = a.config.requestInstall(); !s.ok()) return errorAnswer(400, s.error().message());
  PanelAnswer answer = noContent();
  base::SignalPtr quit;
  {
    std::lock_guard lock(a.mu);
    quit = a.quit;
  }
  answer.afterAnswer = [&a, quit] {
    base::sleepFor(kInstallQuitDelay, quit);  // ends early when something else quits
    a.raiseQuit();
  };
  return answer;
}

PanelAnswer postUnattended(Agent& a, PanelRequest& r) {
  bool enabled = false;
  wire::ObjectReader reader;
  reader.boolean("enabled", enabled);
  if (!readBody(r, kSmallBody, reader)) return errorAnswer(400, "Pedido inválido");
  if (!runningInstalled(a)) return errorAnswer(400, "Disponível só na versão instalada");
  // The file first: a flag that could not be stored would not survive a
  // restart, so the running agent keeps the old one too. A new code drawn
  // at the same moment is kept in the file with the flag.
  if (!updateIdentity(a, [enabled](Identity& id) { id.Unattended = enabled; }).ok())
    return errorAnswer(500, "Não foi possível gravar a configuração");
  return noContent();
}

PanelAnswer postEndSession(Agent& a, PanelRequest&) {
  wire::Message kick;
  kick.Type = "kick";
  (void)a.sendJson(kick);  // the viewer ends here all the same
  a.endViewer();
  return noContent();
}

PanelAnswer postExit(Agent& a, PanelRequest&) {
  PanelAnswer answer = noContent();
  answer.afterAnswer = [&a] { a.raiseQuit(); };
  return answer;
}

// --- Routing -----------------------------------------------------------------

using RouteFn = PanelAnswer (*)(Agent&, PanelRequest&);

struct Route {
  std::string_view method;
  std::string_view path;
  RouteFn fn;
};

// Every route here is under "/api/" and needs the token; the page's files
// are the catch-all GET route.
constexpr Route kRoutes[] = {
    {"GET", "/api/status", getStatus},
    {"GET", "/api/chat", getChat},
    {"POST", "/api/chat", postChat},
    {"POST", "/api/start", postStart},
    {"POST", "/api/stop", postStop},
    {"POST", "/api/new-password", postNewPassword},
    {"POST", "/api/approve", postApprove},
    {"POST", "/api/install", postInstall},
    {"POST", "/api/unattended", postUnattended},
    {"POST", "/api/end-session", postEndSession},
    {"POST", "/api/exit", postExit},
};

bool methodMatches(std::string_view routeMethod, std::string_view method) {
  return routeMethod == method || (routeMethod == "GET" && method == "HEAD");
}

PanelAnswer route(Agent& a, PanelRequest& r) {
  for (const Route& rt : kRoutes) {
    if (rt.path != r.path || !methodMatches(rt.method, r.method)) continue;
    std::string csrf;
    {
      std::lock_guard lock(a.mu);
      csrf = a.csrf;
    }
    // Before the body is looked at: without the token nothing is read.
    if (!tokenMatches(csrf, r.token)) return errorAnswer(403, "Acesso negado");
    return rt.fn(a, r);
  }
  if (methodMatches("GET", r.method)) return serveFile(r);

  // The catch-all GET route serves every path, so every path has a method.
  std::set<std::string_view> allowed = {"GET", "HEAD"};
  for (const Route& rt : kRoutes) {
    if (rt.path == r.path) allowed.insert(rt.method);
  }
  std::string allow;
  for (std::string_view m : allowed) {
    if (!allow.empty()) allow += ", ";
    allow += m;
  }
  PanelAnswer answer = errorAnswer(405, "Method Not Allowed");
  answer.set("Allow", allow);
  return answer;
}

}  // namespace

PanelHandler panelRoutes(Agent& a) {
  return [&a](PanelRequest& r) {
    if (!localHost(r.host)) return errorAnswer(403, "Acesso local apenas");
    PanelAnswer answer = route(a, r);
    answer.set("X-Frame-Options", "DENY");
    answer.set("X-Content-Type-Options", "nosniff");
    return answer;
  };
}

}  // namespace agent
