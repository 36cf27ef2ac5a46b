#include "agent/panel/panel_server.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <thread>

#include "agent/agent.h"
#include "agent/run/install_request.h"
#include "agent/machine/identity.h"
#include "agent/panel/panel_files.h"
#include "base/ascii.h"
#include "support/http_client.h"
#include "support/raw_conn.h"
#include "fakes/fake_facilities.h"
#include "platform/paths.h"
#include "support/test_agent.h"
#include "wire/message.h"

namespace agent {
namespace {

using testsupport::HttpAnswer;
using testsupport::httpExchange;
using testsupport::httpRequest;
using testsupport::RawConn;

constexpr std::string_view kToken = "0123456789abcdef0123456789abcdef0123456789abcdef";
constexpr std::string_view kHost = "127.0.0.1:47823";

AgentConfig panelConfig(bool installed = false) {
  AgentConfig c = testsupport::testConfig();
  c.csrf = std::string(kToken);
  c.runningInstalled = [installed] { return installed; };
  return c;
}

// An agent with its panel served on a free loopback port.
class Panel {
 public:
  explicit Panel(AgentConfig config = panelConfig()) : agent(std::move(config), os.take()) {
    auto s = listenPanel(agent, "127.0.0.1:0", /*embedded=*/false);
    EXPECT_TRUE(s.ok()) << s.error().message();
    server = std::move(*s);
    serving = std::thread([this] { served = server->serve(); });
  }
  ~Panel() {
    server->shutdown(std::chrono::seconds(3));
    serving.join();
  }

  HttpAnswer send(const std::string& raw, bool head = false) {
    Result<HttpAnswer> a = httpExchange(server->address(), raw, head);
    EXPECT_TRUE(a.ok()) << a.error().message();
    return a.ok() ? *a : HttpAnswer{};
  }
  // An API call with the token.
  HttpAnswer api(std::string_view method, std::string_view path, std::string_view body = {}) {
    return send(httpRequest(method, path, kHost, {"X-Tellvane-Token: " + std::string(kToken)}, body));
  }

  fakes::FakeFacilities os;  // the identity file is on its disk
  Agent agent;
  std::unique_ptr<PanelServer> server;
  std::thread serving;
  Status served;
};

// A server with a handler of the test's own.
class Served {
 public:
  explicit Served(PanelHandler handler, PanelLimits limits = {}) {
    auto s = PanelServer::listen("127.0.0.1:0", std::move(handler), limits);
    EXPECT_TRUE(s.ok()) << s.error().message();
    server = std::move(*s);
    serving = std::thread([this] { (void)server->serve(); });
  }
  ~Served() {
    server->shutdown(std::chrono::seconds(3));
    serving.join();
  }

  std::unique_ptr<PanelServer> server;
  std::thread serving;
};

// A connection to `address`, or null after a test failure.
std::unique_ptr<RawConn> openConn(const std::string& address) {
  Result<std::unique_ptr<RawConn>> c = RawConn::open(address);
  EXPECT_TRUE(c.ok()) << c.error().message();
  return c.ok() ? std::move(*c) : nullptr;
}

std::string tokenLine() { return "X-Tellvane-Token: " + std::string(kToken); }

void expectError(const HttpAnswer& a, int status, const std::string& text) {
  EXPECT_EQ(a.status, status);
  EXPECT_EQ(a.body, text + "\n");
  EXPECT_EQ(a.header("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(a.header("X-Content-Type-Options"), "nosniff");
}

TEST(PanelServer, HostGuardAcceptsOnlyLoopbackNamesWithAPort) {
  struct Case {
    int line;
    std::string request;
    bool passes;
  };
  const Case cases[] = {
      {__LINE__, httpRequest("GET", "/nothing", "127.0.0.1:47823"), true},
      {__LINE__, httpRequest("GET", "/nothing", "localhost:47823"), true},
      {__LINE__, httpRequest("GET", "/nothing", "[::1]:47823"), true},
      {__LINE__, httpRequest("GET", "/nothing", "localhost:1"), true},  // the port is not compared
      {__LINE__, httpRequest("GET", "/nothing", "localhost"), false},
      {__LINE__, httpRequest("GET", "/nothing", "LOCALHOST:47823"), false},
      {__LINE__, httpRequest("GET", "/nothing", "127.0.0.2:47823"), false},
      {__LINE__, httpRequest("GET", "/nothing", "evil.example:47823"), false},
      {__LINE__, httpRequest("GET", "/nothing", "::1:47823"), false},
      {__LINE__, httpRequest("GET", "/nothing", "[::1]"), false},
      {__LINE__, "GET /nothing HTTP/1.0\r\n\r\n", false},  // no Host at all
      {__LINE__, "GET /nothing HTTP/1.1\r\nHost: 127.0.0.1:1\r\nHost: evil.example:1\r\n\r\n", false},
      // The guard comes before the token check and the routes.
      {__LINE__, httpRequest("GET", "/api/status", "evil.example:47823",
                             {"X-Tellvane-Token: " + std::string(kToken)}), false},
  };
  Panel p;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    HttpAnswer a = p.send(c.request);
    if (c.passes) {
      expectError(a, 404, "404 page not found");
      EXPECT_EQ(a.header("X-Frame-Options"), "DENY");
    } else {
      expectError(a, 403, "Acesso local apenas");
    }
  }
}

TEST(PanelServer, TokenIsCheckedBeforeAnyBodyIsRead) {
  const std::string upper = base::upperAscii(kToken);
  const std::vector<std::vector<std::string>> tokens = {
      {},
      {"X-Tellvane-Token: "},
      {"X-Tellvane-Token: " + upper},
      {"X-Tellvane-Token: " + std::string(kToken) + "0"},
      {"X-Tellvane-Token: " + std::string(kToken.substr(1))},
  };
  Panel p;
  for (const auto& token : tokens) {
    SCOPED_TRACE(token.empty() ? "(none)" : token[0]);
    for (std::string_view path : {"/api/start", "/api/approve", "/api/chat", "/api/exit"}) {
      // The body is announced but never sent: an answer proves nothing waited for it.
      std::vector<std::string> headers = token;
      headers.push_back("Content-Length: 100");
      std::string raw = "POST " + std::string(path) + " HTTP/1.1\r\nHost: 127.0.0.1:47823\r\n";
      for (const auto& h : headers) raw += h + "\r\n";
      HttpAnswer a = p.send(raw + "\r\n");
      expectError(a, 403, "Acesso negado");
      EXPECT_EQ(a.header("X-Frame-Options"), "DENY");
    }
    expectError(p.send(httpRequest("GET", "/api/status", kHost, token)), 403, "Acesso negado");
  }
  EXPECT_FALSE(p.agent.quit->closed());
}

TEST(PanelServer, UnknownPathsAndMethodsGet404Or405) {
  struct Case {
    int line;
    std::string method, path;
    int status;
    std::string text, allow;
  };
  const Case cases[] = {
      {__LINE__, "GET", "/index.html", 404, "404 page not found", ""},
      {__LINE__, "GET", "/fonts/LICENSE.txt", 404, "404 page not found", ""},
      {__LINE__, "GET", "/api/start", 404, "404 page not found", ""},  // a POST route's path
      {__LINE__, "GET", "/api/unknown", 404, "404 page not found", ""},
      {__LINE__, "POST", "/nothing", 405, "Method Not Allowed", "GET, HEAD"},
      {__LINE__, "POST", "/", 405, "Method Not Allowed", "GET, HEAD"},
      {__LINE__, "PUT", "/api/status", 405, "Method Not Allowed", "GET, HEAD"},
      {__LINE__, "DELETE", "/api/start", 405, "Method Not Allowed", "GET, HEAD, POST"},
      {__LINE__, "PUT", "/api/chat", 405, "Method Not Allowed", "GET, HEAD, POST"},
  };
  Panel p;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    HttpAnswer a = p.api(c.method, c.path);
    expectError(a, c.status, c.text);
    EXPECT_EQ(a.header("Allow"), c.allow);
    EXPECT_EQ(a.header("X-Frame-Options"), "DENY");
  }
}

TEST(PanelServer, PageFilesCarryTheirBytesAndHeaders) {
  Panel p;
  bool sawIcon = false;
  for (const PanelFile& f : panelFiles()) {
    SCOPED_TRACE(std::string(f.urlPath));
    std::optional<std::string_view> data = embeddedWebFile(f.file);
    std::string path(f.urlPath);
    if (path == "/") path = "/?v=1";  // a query does not change the route
    HttpAnswer get = p.send(httpRequest("GET", path, kHost));
    HttpAnswer head = p.send(httpRequest("HEAD", path, kHost), /*head=*/true);
    if (!data) {  // a file this build does not carry yet
      expectError(get, 404, "404 page not found");
      continue;
    }
    sawIcon |= f.file == "icon.png";
    for (const HttpAnswer* a : {&get, &head}) {
      EXPECT_EQ(a->status, 200);
      EXPECT_EQ(a->header("Content-Type"), f.contentType);
      EXPECT_EQ(a->has("Cache-Control"), !f.cacheControl.empty());
      EXPECT_EQ(a->header("Cache-Control"), f.cacheControl);
      EXPECT_EQ(a->header("Content-Length"), std::to_string(data->size()));
      EXPECT_EQ(a->header("X-Frame-Options"), "DENY");
      EXPECT_EQ(a->header("X-Content-Type-Options"), "nosniff");
    }
    EXPECT_TRUE(get.body == *data);
    EXPECT_EQ(head.body, "");
  }
  EXPECT_TRUE(sawIcon);
}

TEST(PanelServer, StatusIsTheSnapshotAsOneLineOfEscapedJson) {
  Panel p;
  {
    std::lock_guard lock(p.agent.mu);
    p.agent.received = "a<b>&c.txt";
  }
  const base::TimePoint before = base::Clock::now();
  HttpAnswer a = p.api("GET", "/api/status");
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.header("Content-Type"), "application/json");
  EXPECT_EQ(a.header("X-Frame-Options"), "DENY");
  EXPECT_EQ(a.body, wire::toJson(p.agent.status()) + "\n");
  EXPECT_NE(a.body.find(R"("text":"a\u003cb\u003e\u0026c.txt")"), std::string::npos) << a.body;
  std::lock_guard lock(p.agent.mu);
  EXPECT_GE(p.agent.panelSeen, before);
}

TEST(PanelServer, HeadOfAStatusAnswersWithoutABody) {
  Panel p;
  HttpAnswer a = p.send(httpRequest("HEAD", "/api/status", kHost,
                                    {"X-Tellvane-Token: " + std::string(kToken)}),
                        /*head=*/true);
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.header("Content-Length"), std::to_string(wire::toJson(p.agent.status()).size() + 1));
  EXPECT_EQ(a.body, "");
}

TEST(PanelServer, ChatLogIsNullWhenEmptyAndAnArrayOtherwise) {
  Panel p;
  HttpAnswer empty = p.api("GET", "/api/chat");
  EXPECT_EQ(empty.status, 200);
  EXPECT_EQ(empty.header("Content-Type"), "application/json");
  EXPECT_EQ(empty.body, "null\n");
  {
    std::lock_guard lock(p.agent.mu);
    p.agent.chat.push_back(ChatMsg{"tecnico", "olá <b>", std::chrono::system_clock::now()});
  }
  HttpAnswer one = p.api("GET", "/api/chat");
  EXPECT_EQ(one.body.rfind(R"([{"from":"tecnico","text":"olá \u003cb\u003e","time":")", 0), 0u)
      << one.body;
  EXPECT_EQ(one.body.substr(one.body.size() - 4), "\"}]\n");
}

TEST(PanelServer, ChatSendWithoutAViewerIsLoggedAndRefused) {
  Panel p;
  EXPECT_EQ(p.api("POST", "/api/chat", "{}").status, 204);
  EXPECT_EQ(p.api("POST", "/api/chat", R"({"text":"  \n "})").status, 204);
  {
    std::lock_guard lock(p.agent.mu);
    EXPECT_TRUE(p.agent.chat.empty());
  }
  expectError(p.api("POST", "/api/chat", R"({"Text":" oi "})"), 409, "Sem sessão ativa");
  std::lock_guard lock(p.agent.mu);
  ASSERT_EQ(p.agent.chat.size(), 1u);
  EXPECT_EQ(p.agent.chat[0].From, "local");
  EXPECT_EQ(p.agent.chat[0].Text, "oi");
}

TEST(PanelServer, ApiRoutesAnswerWithTheirTexts) {
  const std::string unfinished = R"({"relay":")" + std::string(2000, 'a') + R"("})";
  const std::string earlyEnd = R"({"relay":"ws://example.com/remote"})" + std::string(2000, ' ');
  struct Case {
    int line;
    std::string path, body;
    int status;
    std::string text;
  };
  const Case cases[] = {
      {__LINE__, "/api/approve", "{}", 409, "não há pedido de acesso"},
      {__LINE__, "/api/approve", R"({"allow":true} trailing)", 409, "não há pedido de acesso"},
      {__LINE__, "/api/approve", "", 400, "Pedido inválido"},
      {__LINE__, "/api/approve", "[true]", 400, "Pedido inválido"},
      {__LINE__, "/api/approve", R"({"allow":"yes"})", 400, "Pedido inválido"},
      {__LINE__, "/api/start", unfinished, 400, "Dados inválidos"},
      {__LINE__, "/api/start", "{", 400, "Dados inválidos"},
      // Only the first value counts, so a long tail is no refusal of its own.
      {__LINE__, "/api/start", earlyEnd, 400, "use wss:// para conexão pela internet"},
      {__LINE__, "/api/chat", "nope", 400, "Pedido inválido"},
      {__LINE__, "/api/unattended", "x", 400, "Pedido inválido"},  // the body is judged first
      {__LINE__, "/api/unattended", R"({"enabled":true})", 400, "Disponível só na versão instalada"},
      // A build that cannot install hands the route nothing to run.
      {__LINE__, "/api/install", "", 400, "Instalação indisponível aqui"},
      {__LINE__, "/api/stop", "", 204, ""},
      {__LINE__, "/api/end-session", "", 204, ""},
  };
  Panel p;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    HttpAnswer a = p.api("POST", c.path, c.body);
    if (c.status == 204) {
      EXPECT_EQ(a.status, 204);
      EXPECT_EQ(a.body, "");
    } else {
      expectError(a, c.status, c.text);
    }
    EXPECT_EQ(a.header("X-Frame-Options"), "DENY");
  }
  std::lock_guard lock(p.agent.mu);
  EXPECT_EQ(p.agent.state, State::kStopped);
  EXPECT_FALSE(p.agent.unattended);
  EXPECT_FALSE(p.agent.quit->closed());
}

TEST(PanelServer, ApproveHandsTheAnswerToTheWaitingRequest) {
  struct Case {
    int line;
    std::string body;
    Answer answer;
  };
  const Case cases[] = {
      {__LINE__, R"({"allow":true})", Answer::kAllow},
      {__LINE__, R"({"ALLOW":true})", Answer::kAllow},
      {__LINE__, R"({"allow":false})", Answer::kRefuse},
      {__LINE__, "{}", Answer::kRefuse},  // no explicit allow refuses
  };
  Panel p;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    auto decision = std::make_shared<base::Queue<Answer>>(1);
    {
      std::lock_guard lock(p.agent.mu);
      p.agent.peer.decision = decision;
    }
    HttpAnswer a = p.api("POST", "/api/approve", c.body);
    EXPECT_EQ(a.status, 204);
    std::optional<Answer> got = decision->tryReceive();
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, c.answer);
  }
}

TEST(PanelServer, InstalledCopyStoresTheUnattendedFlagBeforeUsingIt) {
  Panel p(panelConfig(/*installed=*/true));
  const std::string blocker = platform::joinPath(fakes::kHomeFolder, "blocker");
  p.os.files.writeFile(blocker, "x");

  expectError(p.api("POST", "/api/install"), 400, "Instalação indisponível aqui");
  {
    // The identity's folder cannot be made below a plain file.
    ASSERT_TRUE(p.os.env.set("TELLVANE_IDENTITY_FILE", platform::joinPath(blocker, "identity.json")).ok());
    expectError(p.api("POST", "/api/unattended", R"({"enabled":true})"), 500,
                "Não foi possível gravar a configuração");
    std::lock_guard lock(p.agent.mu);
    EXPECT_FALSE(p.agent.unattended);
  }
  {
    const std::string file = platform::joinPath(fakes::kHomeFolder, "identity.json");
    ASSERT_TRUE(p.os.env.set("TELLVANE_IDENTITY_FILE", file).ok());
    HttpAnswer a = p.api("POST", "/api/unattended", R"({"enabled":true})");
    EXPECT_EQ(a.status, 204);
    EXPECT_EQ(p.os.files.contents(file), encodeIdentity(Identity{testsupport::kMachineId, testsupport::kAccessCode,
                                                                 testsupport::kOwnerToken, true}));
    std::lock_guard lock(p.agent.mu);
    EXPECT_TRUE(p.agent.unattended);
  }
}

TEST(PanelServer, ExitAnswersThenRaisesQuit) {
  Panel p;
  HttpAnswer a = p.api("POST", "/api/exit");
  EXPECT_EQ(a.status, 204);
  EXPECT_TRUE(p.agent.quit->waitFor(std::chrono::seconds(10)));
  // A second exit during shutdown changes nothing.
  EXPECT_EQ(p.api("POST", "/api/exit").status, 204);
}

// The route through requestInstall to the elevation: a refused prompt is
// the page's error and the copy keeps running; a finished installation is
// answered, then the copy quits.
TEST(PanelServer, InstallElevatesTheInstallerAndQuitsAfterItsSuccess) {
  struct Case {
    int line;
    std::optional<std::uint32_t> exit;  // nullopt: the prompt was refused
    int status;
    std::string text;
  };
  const Case cases[] = {
      {__LINE__, std::nullopt, 400, "a instalação precisa da permissão de administrador"},
      {__LINE__, 1, 400, "a instalação não foi concluída"},
      {__LINE__, 0, 204, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    auto asked = std::make_shared<std::vector<std::string>>();
    AgentConfig config = panelConfig();
    config.requestInstall = [asked, exit = c.exit] {
      return requestInstall(
          [asked, exit](const std::string& parameters) -> Result<std::uint32_t> {
            asked->push_back(parameters);
            if (!exit) return Error("permissão de administrador negada: cancelado");
            return *exit;
          },
          "C:\\Users\\ana\\AppData\\Roaming\\Tellvane\\identity.json");
    };
    Panel p(std::move(config));
    HttpAnswer a = p.api("POST", "/api/install");
    EXPECT_EQ(*asked, std::vector<std::string>{
                          "--install --from \"C:\\Users\\ana\\AppData\\Roaming\\Tellvane\\identity.json\""});
    if (c.status == 204) {
      EXPECT_EQ(a.status, 204);
      EXPECT_TRUE(p.agent.quit->waitFor(std::chrono::seconds(10)));
    } else {
      expectError(a, c.status, c.text);
      EXPECT_FALSE(p.agent.quit->closed());
    }
  }
}

TEST(PanelServer, BusyAddressFallsBackToAFreeLoopbackPortOutsideEmbeddedMode) {
  auto blocker = PanelServer::listen("127.0.0.1:0", [](PanelRequest&) { return PanelAnswer{}; });
  ASSERT_TRUE(blocker.ok()) << blocker.error().message();
  const std::string busy = (*blocker)->address();

  Agent agent(panelConfig(), platform::Facilities{});
  auto embedded = listenPanel(agent, busy, /*embedded=*/true);
  EXPECT_FALSE(embedded.ok());

  auto s = listenPanel(agent, busy, /*embedded=*/false);
  ASSERT_TRUE(s.ok()) << s.error().message();
  PanelServer& server = **s;
  EXPECT_NE(server.address(), busy);
  EXPECT_EQ(server.address().rfind("127.0.0.1:", 0), 0u) << server.address();
  std::thread serving([&] { (void)server.serve(); });
  Result<HttpAnswer> a = httpExchange(server.address(), httpRequest("GET", "/nothing", kHost));
  ASSERT_TRUE(a.ok()) << a.error().message();
  EXPECT_EQ(a->status, 404);
  server.shutdown(std::chrono::seconds(3));
  serving.join();
  EXPECT_EQ(panelAddress(server.address(), "tok"), "http://" + server.address() + "/#k=tok");
}

TEST(PanelServer, OversizedHeaderOrTrailerFieldEndsOnlyItsConnection) {
  // A chunked POST whose trailer holds one 70 KB field.
  auto withTrailer = [](std::string_view path, bool token, std::string_view body) {
    std::string r = "POST " + std::string(path) + " HTTP/1.1\r\nHost: 127.0.0.1:47823\r\n";
    if (token) r += tokenLine() + "\r\n";
    r += "Transfer-Encoding: chunked\r\n\r\n";
    char size[16];
    std::snprintf(size, sizeof size, "%zx\r\n", body.size());
    if (!body.empty()) r += size + std::string(body) + "\r\n";
    return r + "0\r\nX-Trailer: " + std::string(70 * 1024, 'b') + "\r\n\r\n";
  };
  struct Case {
    int line;
    std::string request;
    int status;
  };
  const Case cases[] = {
      {__LINE__, "GET /api/status HTTP/1.1\r\nHost: 127.0.0.1:47823\r\nX-Big: " +
                     std::string(65534, 'a') + "\r\n\r\n", 431},
      {__LINE__, "GET /api/status HTTP/1.1\r\nHost: 127.0.0.1:47823\r\n" +
                     std::string(65534, 'N') + ": v\r\n\r\n", 431},
      // Refused before its body: the trailer is never parsed.
      {__LINE__, withTrailer("/api/start", false, "{}"), 403},
      // The route reads its body on into the trailer.
      {__LINE__, withTrailer("/api/approve", true, "{}"), 400},
      // The route reads nothing; the trailer is met while the rest is dropped.
      {__LINE__, withTrailer("/api/stop", true, ""), 204},
  };
  Panel p;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    auto conn = openConn(p.server->address());
    ASSERT_TRUE(conn);
    // The server takes all of these bytes before it closes, so no reset
    // can take the answer with it.
    ASSERT_TRUE(conn->send(c.request).ok());
    Result<HttpAnswer> a = conn->readAnswer();
    ASSERT_TRUE(a.ok()) << a.error().message();
    EXPECT_EQ(a->status, c.status);
    EXPECT_TRUE(conn->endsWithin(std::chrono::seconds(10)));
    EXPECT_EQ(p.api("GET", "/api/status").status, 200);
  }
}

TEST(PanelServer, AThrowingHandlerEndsOnlyItsConnectionAndIsLogged) {
  Served s([](PanelRequest& r) -> PanelAnswer {
    if (r.path == "/throw") throw std::runtime_error("falha de teste");
    return PanelAnswer{};
  });
  testing::internal::CaptureStderr();
  Result<HttpAnswer> thrown = testsupport::httpExchange(s.server->address(),
                                                        httpRequest("GET", "/throw", kHost));
  Result<HttpAnswer> next = testsupport::httpExchange(s.server->address(),
                                                      httpRequest("GET", "/next", kHost));
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_FALSE(thrown.ok());
  ASSERT_TRUE(next.ok()) << next.error().message();
  EXPECT_EQ(next->status, 200);
  EXPECT_NE(log.find("painel: conexão encerrada: falha de teste\n"), std::string::npos) << log;
}

TEST(PanelServer, RefusedRequestIsClosedWithoutWaitingForItsBody) {
  // Headers that announce a body which never comes.
  auto announcing = [](std::string_view method, std::string_view path, std::string_view host,
                       const std::vector<std::string>& lines) {
    std::string r = std::string(method) + " " + std::string(path) + " HTTP/1.1\r\nHost: " +
                    std::string(host) + "\r\n";
    for (const std::string& line : lines) r += line + "\r\n";
    return r + "Content-Length: 10000000\r\n\r\n";
  };
  struct Case {
    int line;
    std::string request;
    int status;
  };
  const Case cases[] = {
      {__LINE__, announcing("POST", "/api/start", kHost, {}), 403},  // no token
      {__LINE__, announcing("POST", "/api/start", "evil.example:1", {tokenLine()}), 403},
      {__LINE__, announcing("POST", "/nothing", kHost, {tokenLine()}), 405},
      {__LINE__, announcing("GET", "/nothing", kHost, {}), 404},
      // Told to wait for a go-ahead that never comes.
      {__LINE__, announcing("POST", "/api/chat", kHost, {"Expect: 100-continue"}), 403},
  };
  Panel p;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    auto conn = openConn(p.server->address());
    ASSERT_TRUE(conn);
    ASSERT_TRUE(conn->send(c.request).ok());
    Result<HttpAnswer> a = conn->readAnswer();
    ASSERT_TRUE(a.ok()) << a.error().message();
    EXPECT_EQ(a->status, c.status);
    EXPECT_EQ(a->header("Connection"), "close");
    // A peer that goes on sending its body slowly is cut off all the same.
    EXPECT_TRUE(conn->cutWhileSending(std::chrono::seconds(10)));
  }
}

TEST(PanelServer, AcceptedBodyHasOneDeadlineForTheWhole) {
  PanelLimits limits;
  limits.bodyLimit = std::chrono::seconds(1);
  auto outcome = std::make_shared<base::Queue<std::string>>(1);
  Served s(
      [outcome](PanelRequest& r) {
        Result<std::string> body = r.readBody(1 << 20);
        outcome->offer(body.ok() ? "read" : body.error().message());
        return PanelAnswer{};
      },
      limits);
  auto conn = openConn(s.server->address());
  ASSERT_TRUE(conn);
  ASSERT_TRUE(
      conn->send("POST /x HTTP/1.1\r\nHost: 127.0.0.1:47823\r\nContent-Length: 1000000\r\n\r\n")
          .ok());
  // A byte every 50 ms would keep a deadline per read from ever passing.
  bool cut = false;
  const base::TimePoint deadline = base::Clock::now() + std::chrono::seconds(10);
  while (!cut && base::Clock::now() < deadline) {
    cut = !conn->send("x").ok() || conn->endsWithin(std::chrono::milliseconds(50));
  }
  EXPECT_TRUE(cut) << "the body trickled in for 10 s";
  EXPECT_EQ(outcome->receive({}, base::Clock::now() + std::chrono::seconds(10)),
            "corpo do pedido incompleto");
}

TEST(PanelServer, AtTheCapTheConnectionLongestWaitingForARequestMakesRoom) {
  PanelLimits limits;
  limits.maxConnections = 2;
  Served s([](PanelRequest&) { return PanelAnswer{}; }, limits);
  const std::string get = httpRequest("GET", "/x", kHost);
  auto request = [&](RawConn& c) {
    Result<HttpAnswer> a = Error("não enviado");
    if (c.send(get).ok()) a = c.readAnswer();
    return a.ok() ? a->status : 0;
  };
  const std::string& address = s.server->address();
  auto never = openConn(address);  // never used
  auto kept = openConn(address);   // kept alive after an answer
  ASSERT_TRUE(never && kept);
  EXPECT_EQ(request(*kept), 200);
  auto third = openConn(address);
  ASSERT_TRUE(third);
  EXPECT_EQ(request(*third), 200);
  EXPECT_TRUE(never->endsWithin(std::chrono::seconds(10)));
  // Waiting time counts from the last answer, not from the connection.
  EXPECT_EQ(request(*kept), 200);
  auto fourth = openConn(address);
  ASSERT_TRUE(fourth);
  EXPECT_EQ(request(*fourth), 200);
  EXPECT_TRUE(third->endsWithin(std::chrono::seconds(10)));
  EXPECT_EQ(request(*kept), 200);
  EXPECT_EQ(request(*fourth), 200);
}

TEST(PanelServer, StatusIsAnsweredWithinASecondBesideIdleAndSlowBodyConnections) {
  struct Slow {
    std::string name;
    std::string request;  // the body then comes a byte at a time
  };
  const Slow kinds[] = {
      {"refused", "POST /api/start HTTP/1.1\r\nHost: 127.0.0.1:47823\r\n"
                  "Content-Length: 1000000\r\n\r\n{"},
      // The page needs no token; the body it does not read is dropped after the answer.
      {"page", "GET / HTTP/1.1\r\nHost: 127.0.0.1:47823\r\nContent-Length: 1000000\r\n\r\n{"},
  };
  Panel p;
  const std::string& address = p.server->address();
  for (const Slow& kind : kinds) {
    SCOPED_TRACE(kind.name);
    std::vector<std::unique_ptr<RawConn>> idle, slow;
    for (int i = 0; i < 200; ++i) {
      idle.push_back(openConn(address));
      ASSERT_TRUE(idle.back());
    }
    for (int i = 0; i < 64; ++i) {
      slow.push_back(openConn(address));
      ASSERT_TRUE(slow.back());
      (void)slow.back()->send(kind.request);
    }
    // Each has its answer or has been cut off by now; then one more body byte.
    for (auto& c : slow) (void)c->readAnswer();
    for (auto& c : slow) (void)c->send("\"", std::chrono::seconds(1));

    auto conn = openConn(address);
    ASSERT_TRUE(conn);
    const base::TimePoint written = base::Clock::now();
    ASSERT_TRUE(conn->send(httpRequest("GET", "/api/status", kHost, {tokenLine()})).ok());
    Result<HttpAnswer> a = conn->readAnswer();
    const base::Duration took = base::Clock::now() - written;
    ASSERT_TRUE(a.ok()) << a.error().message();
    EXPECT_EQ(a->status, 200);
    RecordProperty("status_us_" + kind.name,
                   static_cast<int>(std::chrono::duration_cast<std::chrono::microseconds>(took).count()));
    EXPECT_LT(took, std::chrono::seconds(1));
  }
}

}  // namespace
}  // namespace agent
