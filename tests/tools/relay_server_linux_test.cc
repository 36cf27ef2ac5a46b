/*
 * Tests relay::Server over real loopback connections, with small clients that play the agent and
 * the viewer. A test starts a relay on a free port, registers an agent, opens a viewer, then sends
 * on one side and checks what the other reads. Each client drives its own io_context on the test's
 * thread and blocks until its operation is done or its time is up. Since reads come in order, an
 * expected message arriving next also shows that nothing else was delivered before it. The
 * RelayFaults tests also send HTTP control requests that make the relay lose, bend or delay
 * traffic.
 */
#include "relay_server.h"

#include <utility>  // before Asio: Boost 1.74 misses it in awaitable.hpp

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <unistd.h>

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>

#include "support/http_client.h"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using boost::system::error_code;

// Generous: only a broken relay makes a test wait this long.
constexpr auto kWait = std::chrono::seconds(10);

// The defaults for a registration the relay accepts: the key startRelay sets when a test gives
// none, an ID of 12 digits and an owner token of 32 characters. The registration test shows that
// 11 digits, or a letter in the ID, are refused.
constexpr char kKey[] = "chave-de-teste";
constexpr char kId[] = "123456789012";
constexpr char kOwner[] = "0123456789abcdef0123456789abcdef";

struct Frame {
  bool text = true;
  std::string data;
};

// A small client playing the agent or the viewer. Every wait is bounded.
template <bool kTls>
class Client {
  using Inner = std::conditional_t<kTls, beast::ssl_stream<beast::tcp_stream>, beast::tcp_stream>;

 public:
  // The requires clauses leave exactly one constructor for each kind of client, so a TLS client
  // cannot be made without a context and a plain one takes none.
  Client()
    requires(!kTls)
      : ws_(ioc_) {}
  explicit Client(ssl::context& tls)
    requires(kTls)
      : ws_(ioc_, tls) {}

  // Opens ws(s)://127.0.0.1:port<target>; false when any step fails.
  bool open(uint16_t port, const std::string& target) {
    // The handlers here and below write to this local by reference. That holds only because
    // runUntil never returns before the handler has run.
    bool done = false;
    beast::get_lowest_layer(ws_).async_connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port),
                                               [&](error_code ec) {
                                                 ec_ = ec;
                                                 done = true;
                                               });
    if (!runUntil(done) || ec_) return false;
    // TLS has to be up before the WebSocket handshake, whose HTTP request travels inside it.
    if constexpr (kTls) {
      done = false;
      ws_.next_layer().async_handshake(ssl::stream_base::client, [&](error_code ec) {
        ec_ = ec;
        done = true;
      });
      if (!runUntil(done) || ec_) return false;
    }
    done = false;
    // Fails unless the server agrees to the upgrade, so an ordinary HTTP error answer makes open()
    // return false.
    ws_.async_handshake("127.0.0.1", target, [&](error_code ec) {
      ec_ = ec;
      done = true;
    });
    return runUntil(done) && !ec_;
  }

  void sendText(const std::string& s) { write(true, s); }
  void sendBinary(const std::string& s) { write(false, s); }

  // The next whole message, or nothing when the connection ended (see
  // endedByClose) or nothing came in time.
  std::optional<Frame> read() {
    bool done = false;
    // Beast appends to the buffer, so without this the previous message would stand in front of
    // the new one.
    buf_.clear();
    ws_.async_read(buf_, [&](error_code ec, size_t) {
      ec_ = ec;
      done = true;
    });
    if (!runUntil(done) || ec_) return std::nullopt;
    return Frame{ws_.got_text(), beast::buffers_to_string(buf_.data())};
  }
  // For checks against an expected text: a failed read or a binary frame gives a marker in angle
  // brackets, which equals no JSON answer and shows the reason in the failure output.
  std::string readText() {
    std::optional<Frame> f = read();
    if (!f) return "<nada: " + ec_.message() + ">";
    if (!f->text) return "<binário>";
    return f->data;
  }
  // True when the last failed read saw the relay's closing handshake.
  bool endedByClose() const { return ec_ == websocket::error::closed; }

  void close() {
    bool done = false;
    // Sends a close frame and waits for the relay's own. The result is ignored, as the connection
    // may already be gone.
    ws_.async_close(websocket::close_code::normal, [&](error_code) { done = true; });
    runUntil(done);
  }

 private:
  void write(bool text, const std::string& s) {
    ws_.text(text);
    bool done = false;
    ws_.async_write(asio::buffer(s), [&](error_code ec, size_t) {
      ec_ = ec;
      done = true;
    });
    // A failed ASSERT leaves only this function, not the test that called it; the test goes on and
    // its next read will fail as well.
    ASSERT_TRUE(runUntil(done)) << "escrita sem fim";
    ASSERT_FALSE(ec_) << ec_.message();
  }

  // Drives the io_context until the handler sets `done`, for at most kWait. After that the socket
  // is closed, which makes the pending operation complete with an error, and the second loop waits
  // for exactly that: the handler refers to the caller's locals, so returning earlier would leave
  // it with dangling references.
  bool runUntil(bool& done) {
    // The context counts as stopped once it ran out of work in the previous operation; without
    // restart, run_one_for would return at once and handle nothing.
    ioc_.restart();
    const auto deadline = std::chrono::steady_clock::now() + kWait;
    while (!done && std::chrono::steady_clock::now() < deadline) ioc_.run_one_for(std::chrono::milliseconds(100));
    if (done) return true;
    error_code ignored;
    beast::get_lowest_layer(ws_).socket().close(ignored);  // aborts the operation
    ioc_.restart();
    while (!done) ioc_.run_one_for(std::chrono::milliseconds(100));
    return false;
  }

  asio::io_context ioc_;
  websocket::stream<Inner> ws_;
  beast::flat_buffer buf_;
  error_code ec_;
};

using Plain = Client<false>;

// The owner token travels in the field "code". The arguments are pasted in without escaping, so
// they must not hold quotes or backslashes.
std::string registerJson(const std::string& key, const std::string& id, const std::string& owner) {
  return R"({"type":"register","id":")" + id + R"(","code":")" + owner + R"(","accessKey":")" + key +
         R"(","platform":"windows","name":"pc","fp":["a"],"version":"0.8.12"})";
}

// Overrides the listen address, whatever the test set, and fills in an empty access key. A failure
// to start is recorded here and gives a null pointer, so callers assert on the result before using
// it.
std::unique_ptr<relay::Server> startRelay(relay::Options options = {}) {
  options.listen = "127.0.0.1:0";
  if (options.accessKey.empty()) options.accessKey = kKey;
  Result<std::unique_ptr<relay::Server>> r = relay::Server::start(options);
  if (!r.ok()) {
    ADD_FAILURE() << r.error().message();
    return nullptr;
  }
  return std::move(*r);
}

// An agent registered under kId, ready for viewers.
void registerAgent(Plain& agent, const relay::Server& relay, const std::string& path = "/agent") {
  ASSERT_TRUE(agent.open(relay.port(), path));
  agent.sendText(registerJson(kKey, kId, kOwner));
  // Waiting for this answer matters: a viewer that joined before the relay had handled the
  // registration would be told that the computer was not found.
  ASSERT_EQ(agent.readText(), R"({"type":"registered"})");
}

std::string viewerPath() { return std::string("/viewer?id=") + kId; }

TEST(RelayServer, AnswersRegistrationAndKeepsIdsToTheirOwner) {
  auto relay = startRelay();
  ASSERT_TRUE(relay);
  EXPECT_EQ(relay->url(), "ws://127.0.0.1:" + std::to_string(relay->port()));
  const std::string other = "ffffffffffffffffffffffffffffffff";
  struct Case {
    int line;
    std::string first;  // the first message on the connection
    std::string answer;
  };
  // The rows share one relay and depend on their order: the row that registers kId has to come
  // before the one that tries the same ID with another token. The last row shows that this other
  // token is itself fine for a free ID.
  const Case cases[] = {
      {__LINE__, registerJson("chave-errada", kId, kOwner), R"({"type":"error","error":"Acesso ao servidor negado"})"},
      {__LINE__, registerJson("", kId, kOwner), R"({"type":"error","error":"Acesso ao servidor negado"})"},
      {__LINE__, registerJson(kKey, "12345678901", kOwner), R"({"type":"error","error":"Identificação inválida"})"},
      {__LINE__, registerJson(kKey, "12345678901a", kOwner), R"({"type":"error","error":"Identificação inválida"})"},
      {__LINE__, registerJson(kKey, kId, ""), R"({"type":"error","error":"Identificação inválida"})"},
      {__LINE__, R"({"type":"pake","pub":"QQ=="})", R"({"type":"error","error":"Registro esperado"})"},
      {__LINE__, "not json", R"({"type":"error","error":"Registro esperado"})"},
      // The first owner claims the ID; another token cannot take it over,
      // even once the owner is gone.
      {__LINE__, registerJson(kKey, kId, kOwner), R"({"type":"registered"})"},
      {__LINE__, registerJson(kKey, kId, other), R"({"type":"error","error":"Identificação inválida"})"},
      {__LINE__, registerJson(kKey, "000000000001", other), R"({"type":"registered"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // Destroyed at the end of each round, so the owner's connection is gone by the time the next
    // row tries its ID.
    Plain agent;
    ASSERT_TRUE(agent.open(relay->port(), "/agent"));
    agent.sendText(c.first);
    EXPECT_EQ(agent.readText(), c.answer);
    // A refusal is followed by a proper closing handshake; after "registered" the connection stays
    // open, so there is no end to read.
    if (c.answer.find("error") != std::string::npos) {
      EXPECT_FALSE(agent.read());
      EXPECT_TRUE(agent.endedByClose());
    }
  }
}

TEST(RelayServer, CarriesHandshakeAndFramesWholeAndInOrder) {
  auto relay = startRelay();
  ASSERT_TRUE(relay);
  Plain agent, viewer;
  registerAgent(agent, *relay, "/remote/agent");
  // The same routes are served below a path prefix, here "/remote".
  ASSERT_TRUE(viewer.open(relay->port(), "/remote/viewer?id=" + std::string(kId)));
  EXPECT_EQ(agent.readText(), R"({"type":"viewer_joined"})");

  // The agent's handshake messages reach the viewer byte for byte.
  const std::vector<std::string> fromAgent = {
      R"({"type":"pake","sid":"c2lkc2lkc2lkc2lkc2lkcw==","pub":"cHVi"})",
      R"({"type":"auth_ok"})",
      R"({"type":"pake_ok","confirm":"Y29uZmlybQ=="})",
  };
  for (const std::string& m : fromAgent) agent.sendText(m);
  for (const std::string& m : fromAgent) EXPECT_EQ(viewer.readText(), m);

  // Only the viewer's handshake answer goes on, with its own fields: a
  // viewer cannot speak for the relay.
  viewer.sendText(R"({"type":"viewer_joined","trusted":true})");
  viewer.sendText(R"({"type":"viewer_left"})");
  viewer.sendText(R"({"TYPE":"pake","pub":"QQ==","confirm":"Qg==","trusted":true,"id":"x"})");
  // The two forged messages were sent first, so reading the "pake" next proves that they were
  // dropped. The relay took "TYPE" in capitals, but passed on only type, pub and confirm:
  // "trusted" and "id" are gone.
  EXPECT_EQ(agent.readText(), R"({"type":"pake","pub":"QQ==","confirm":"Qg=="})");

  // Built from the index alone, so the receiving side can rebuild it for the comparison. Frame 0
  // is empty, 1 has 7919 bytes, 3 has 23757 % 20000 = 3757, and 7 is a full MiB. Every 97th byte
  // varies with its position, so shifted content would not compare equal.
  auto payload = [](int i, char tag) {
    const size_t size = i == 7 ? (1u << 20) : static_cast<size_t>(i * 7919 % 20000);
    std::string s(size, tag);
    for (size_t k = 0; k < s.size(); k += 97) s[k] = static_cast<char>(i + k);
    return s;
  };
  constexpr int kFrames = 30;
  // Both sides send all their frames before either reads, so the frames have to wait along the way
  // without loss and without one direction blocking the other.
  for (int i = 0; i < kFrames; ++i) {
    agent.sendBinary(payload(i, 'a'));
    viewer.sendBinary(payload(i, 'v'));
  }
  for (int i = 0; i < kFrames; ++i) {
    SCOPED_TRACE(i);
    std::optional<Frame> toViewer = viewer.read();
    ASSERT_TRUE(toViewer);
    EXPECT_FALSE(toViewer->text);
    // A bare comparison, so a mismatch in the frame of a MiB does not print both buffers.
    EXPECT_TRUE(toViewer->data == payload(i, 'a'));
    std::optional<Frame> toAgent = agent.read();
    ASSERT_TRUE(toAgent);
    EXPECT_FALSE(toAgent->text);
    EXPECT_TRUE(toAgent->data == payload(i, 'v'));
  }

  viewer.close();
  EXPECT_EQ(agent.readText(), R"({"type":"viewer_left"})");
}

TEST(RelayServer, TrustedRelayVouchesForEveryViewer) {
  relay::Options options;
  options.trusted = true;
  auto relay = startRelay(options);
  ASSERT_TRUE(relay);
  Plain agent, viewer;
  registerAgent(agent, *relay);
  ASSERT_TRUE(viewer.open(relay->port(), viewerPath()));
  // The flag comes from the relay's options; the viewer sent nothing but an ordinary request.
  EXPECT_EQ(agent.readText(), R"({"type":"viewer_joined","trusted":true})");
}

TEST(RelayServer, KickEndsTheViewerAfterWhatWasSentBefore) {
  auto relay = startRelay();
  ASSERT_TRUE(relay);
  Plain agent, viewer;
  registerAgent(agent, *relay);
  ASSERT_TRUE(viewer.open(relay->port(), viewerPath()));
  ASSERT_EQ(agent.readText(), R"({"type":"viewer_joined"})");

  const std::string denied = R"({"type":"denied","error":"O acesso foi recusado no computador remoto."})";
  agent.sendText(denied);
  // The kick is sent right behind the denial. The viewer must still read the denial before its
  // closing handshake, so the relay may not cut the connection while messages are waiting.
  agent.sendText(R"({"type":"kick"})");
  EXPECT_EQ(viewer.readText(), denied);
  EXPECT_FALSE(viewer.read());
  EXPECT_TRUE(viewer.endedByClose());
  // Also the signal that the slot is free: opening the next viewer before reading this could still
  // meet the old one in place.
  EXPECT_EQ(agent.readText(), R"({"type":"viewer_left"})");

  // The slot is free again.
  Plain next;
  ASSERT_TRUE(next.open(relay->port(), viewerPath()));
  EXPECT_EQ(agent.readText(), R"({"type":"viewer_joined"})");
}

TEST(RelayServer, RefusesViewersItCannotPlace) {
  auto relay = startRelay();
  ASSERT_TRUE(relay);
  Plain agent, first;
  registerAgent(agent, *relay);
  // Takes the agent's only viewer slot, which is what makes the last row below a refusal.
  ASSERT_TRUE(first.open(relay->port(), viewerPath()));
  ASSERT_EQ(agent.readText(), R"({"type":"viewer_joined"})");

  struct Case {
    int line;
    std::string path;
    std::string answer;
  };
  const Case cases[] = {
      {__LINE__, "/viewer?id=999999999999", R"({"type":"error","error":"Computador não encontrado"})"},
      {__LINE__, "/viewer", R"({"type":"error","error":"Computador não encontrado"})"},
      {__LINE__, viewerPath(),
       R"({"type":"error","error":"Outro técnico já está conectado a este computador"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    Plain viewer;
    // The WebSocket handshake succeeds even for a viewer that is refused. The reason comes as a
    // message, followed by the closing handshake.
    ASSERT_TRUE(viewer.open(relay->port(), c.path));
    EXPECT_EQ(viewer.readText(), c.answer);
    EXPECT_FALSE(viewer.read());
    EXPECT_TRUE(viewer.endedByClose());
  }
  // The agent heard of none of them: the first viewer's frame comes next.
  first.sendBinary("x");
  std::optional<Frame> f = agent.read();
  ASSERT_TRUE(f);
  EXPECT_FALSE(f->text);
  EXPECT_EQ(f->data, "x");

  // Neither a plain HTTP request nor an unknown path becomes a connection.
  Plain stray;
  EXPECT_FALSE(stray.open(relay->port(), "/outra-coisa"));
}

TEST(RelayServer, AgentGoingAwayEndsItsViewer) {
  auto relay = startRelay();
  ASSERT_TRUE(relay);
  // Declared outside the block so that it outlives the agent and can read what the relay says
  // afterwards.
  Plain viewer;
  {
    Plain agent;
    registerAgent(agent, *relay);
    ASSERT_TRUE(viewer.open(relay->port(), viewerPath()));
    ASSERT_EQ(agent.readText(), R"({"type":"viewer_joined"})");
    agent.close();
  }
  EXPECT_EQ(viewer.readText(), R"({"type":"error","error":"O computador remoto se desconectou"})");
  EXPECT_FALSE(viewer.read());
  EXPECT_TRUE(viewer.endedByClose());
}

TEST(RelayServer, ReconnectingAgentReplacesItsOldConnection) {
  auto relay = startRelay();
  ASSERT_TRUE(relay);
  Plain old, agent, viewer;
  registerAgent(old, *relay);
  // Same ID and same owner token, so the second registration is accepted while the first is still
  // connected. The old connection gets a closing handshake, and new viewers are announced to the
  // new one.
  registerAgent(agent, *relay);
  EXPECT_FALSE(old.read());
  EXPECT_TRUE(old.endedByClose());
  ASSERT_TRUE(viewer.open(relay->port(), viewerPath()));
  EXPECT_EQ(agent.readText(), R"({"type":"viewer_joined"})");
}

// A throw-away self-signed certificate for 127.0.0.1.
struct TestCertificate {
  std::filesystem::path dir, cert, key;

  TestCertificate() {
    // The process id keeps test processes that run at the same time out of each other's folder.
    dir = std::filesystem::temp_directory_path() / ("relay-test-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    cert = dir / "cert.pem";
    key = dir / "key.pem";
    EVP_PKEY* pkey = EVP_EC_gen("P-256");
    X509* x = X509_new();
    // Version numbers count from zero, so 2 means X.509 v3.
    X509_set_version(x, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(x), 1);
    // Starts an hour in the past, which leaves room for small clock differences, and ends a day
    // ahead.
    X509_gmtime_adj(X509_getm_notBefore(x), -3600);
    X509_gmtime_adj(X509_getm_notAfter(x), 86400);
    X509_set_pubkey(x, pkey);
    // This points into the certificate, so it is edited in place and must not be freed.
    X509_NAME* name = X509_get_subject_name(x);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1,
                               -1, 0);
    // Issuer equal to subject makes the certificate self-signed, so a client can load it as its
    // own authority.
    X509_set_issuer_name(x, name);
    // The signature covers the fields set above, so it has to come after all of them.
    X509_sign(x, pkey, EVP_sha256());
    FILE* f = std::fopen(cert.c_str(), "w");
    PEM_write_X509(f, x);
    std::fclose(f);
    f = std::fopen(key.c_str(), "w");
    // With no cipher given, the key is written unencrypted and the relay needs no password to load
    // it.
    PEM_write_PrivateKey(f, pkey, nullptr, nullptr, 0, nullptr, nullptr);
    std::fclose(f);
    X509_free(x);
    EVP_PKEY_free(pkey);
  }
  ~TestCertificate() {
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }
};

TEST(RelayServer, ServesWssWithACertificate) {
  // Created before the relay, so the files exist when it starts, and removed only after the relay
  // is gone.
  TestCertificate pem;
  relay::Options options;
  options.certFile = pem.cert;
  options.keyFile = pem.key;
  auto relay = startRelay(options);
  ASSERT_TRUE(relay);
  EXPECT_EQ(relay->url(), "wss://127.0.0.1:" + std::to_string(relay->port()));

  ssl::context tls(ssl::context::tls_client);
  // The only certificate this client accepts as an authority; the handshake in open() fails if the
  // relay presents one that does not chain to it.
  tls.load_verify_file(pem.cert.string());
  tls.set_verify_mode(ssl::verify_peer);
  Client<true> agent(tls);
  ASSERT_TRUE(agent.open(relay->port(), "/agent"));
  agent.sendText(registerJson(kKey, kId, kOwner));
  EXPECT_EQ(agent.readText(), R"({"type":"registered"})");

  Plain plain;  // no TLS on a wss:// relay
  EXPECT_FALSE(plain.open(relay->port(), "/agent"));
}

TEST(RelayServer, StartFailsWithAClearText) {
  auto with = [](std::string listen, std::string cert = "", std::string key = "") {
    relay::Options o;
    o.listen = std::move(listen);
    o.certFile = std::move(cert);
    o.keyFile = std::move(key);
    return o;
  };
  struct Case {
    int line;
    relay::Options options;
    std::string prefix;
  };
  // Only prefixes are compared, as some messages go on with details from the system or the
  // library. Port 70000 is beyond the 65535 limit, and the fifth row gives a certificate without
  // its key.
  const Case cases[] = {
      {__LINE__, with("127.0.0.1"), "endereço de escuta inválido: 127.0.0.1"},
      {__LINE__, with("nowhere:80"), "endereço de escuta inválido: nowhere:80"},
      {__LINE__, with("127.0.0.1:70000"), "endereço de escuta inválido"},
      {__LINE__, with("0.0.0.0:0"), "sem -cert e -key só é possível escutar no loopback: 0.0.0.0:0"},
      {__LINE__, with("127.0.0.1:0", "/nao/existe.pem"), "wss:// precisa de -cert e -key juntos"},
      {__LINE__, with("127.0.0.1:0", "/nao/existe.pem", "/nao/existe.pem"), "ler o certificado /nao/existe.pem: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    Result<std::unique_ptr<relay::Server>> r = relay::Server::start(c.options);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message().substr(0, c.prefix.size()), c.prefix);
  }

  auto first = startRelay();
  ASSERT_TRUE(first);
  relay::Options taken;
  // The first relay is still listening on this port, so binding it again must fail.
  taken.listen = "127.0.0.1:" + std::to_string(first->port());
  Result<std::unique_ptr<relay::Server>> r = relay::Server::start(taken);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message().substr(0, taken.listen.size() + 11), "escutar em " + taken.listen);
}

// --- Test switches ---------------------------------------------------------

// One control request; the status and body of the answer.
std::pair<int, std::string> fault(const relay::Server& relay, const std::string& what) {
  Result<testsupport::HttpAnswer> a = testsupport::httpExchange(
      "127.0.0.1:" + std::to_string(relay.port()), testsupport::httpRequest("GET", "/fault/" + what, "127.0.0.1"));
  // Status 0 stands for no HTTP answer at all. It matches none of the expected codes, and the
  // error text takes the place of the body.
  if (!a.ok()) return {0, a.error().message()};
  return {a->status, a->body};
}

relay::Options withFaults() {
  relay::Options options;
  options.faults = true;
  return options;
}

TEST(RelayFaults, ControlRoutesAnswerOnlyWhenSwitchedOn) {
  auto plain = startRelay();
  ASSERT_TRUE(plain);
  // With the switch off the path is no control route, and a request that is not a WebSocket
  // upgrade gets 400.
  EXPECT_EQ(fault(*plain, "drop").first, 400);  // a WebSocket is all it serves

  auto relay = startRelay(withFaults());
  ASSERT_TRUE(relay);
  struct Case {
    int line;
    std::string what;
    int status;
  };
  // No agent or viewer is connected here: the rows check how the request is parsed, and a valid
  // one is answered with 200 even with nothing to act on.
  const Case cases[] = {
      {__LINE__, "drop", 200},
      {__LINE__, "mute?count=2", 200},
      {__LINE__, "clear", 200},
      {__LINE__, "flip?dir=to-agent&count=3", 200},
      {__LINE__, "stall?dir=to-viewer&seconds=0.5", 200},
      {__LINE__, "flip", 400},                    // no direction
      {__LINE__, "flip?dir=sideways", 400},
      {__LINE__, "stall?dir=to-agent", 400},      // no length
      {__LINE__, "stall?dir=to-agent&seconds=-1", 400},
      {__LINE__, "duplicate?dir=to-agent&count=x", 400},
      {__LINE__, "explode", 400},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(fault(*relay, c.what).first, c.status) << c.what;
  }
}

TEST(RelayFaults, BendsOnlyTheNextFramesOfTheWayAsked) {
  auto relay = startRelay(withFaults());
  ASSERT_TRUE(relay);
  Plain agent, viewer;
  registerAgent(agent, *relay);
  ASSERT_TRUE(viewer.open(relay->port(), viewerPath()));
  ASSERT_EQ(agent.readText(), R"({"type":"viewer_joined"})");

  // How the three frames "one", "two", "three" arrive; "?" stands for
  // "one" with exactly one bit changed.
  struct Case {
    int line;
    std::string what;
    std::vector<std::string> arrives;
  };
  // No count is given, so a fault bends one frame and then is used up: after "duplicate" only
  // "one" comes twice. "reorder" holds "one" back until "two" has passed. The row with "clear"
  // comes last and shows that nothing is left over from the others.
  const Case cases[] = {
      {__LINE__, "duplicate", {"one", "one", "two", "three"}},
      {__LINE__, "reorder", {"two", "one", "three"}},
      {__LINE__, "flip", {"?", "two", "three"}},
      {__LINE__, "clear", {"one", "two", "three"}},
  };
  auto oneBitOff = [](const std::string& got, const std::string& want) {
    if (got.size() != want.size()) return false;
    int bits = 0;
    // XOR leaves a 1 for each differing bit. The mask is needed because char may be signed: a
    // negative result would be widened with ones and counted too high. For example 'o' (0x6f)
    // against 'n' (0x6e) leaves 0x01, one bit.
    for (size_t i = 0; i < got.size(); ++i) bits += __builtin_popcount((got[i] ^ want[i]) & 0xff);
    return bits == 1;
  };
  for (const char* dir : {"to-viewer", "to-agent"}) {
    const bool toViewer = std::string(dir) == "to-viewer";
    Plain& from = toViewer ? agent : viewer;
    Plain& to = toViewer ? viewer : agent;
    // The same two connections as `to` and `from`, named for the opposite direction.
    Plain& back = toViewer ? viewer : agent;
    Plain& backTo = toViewer ? agent : viewer;
    for (const Case& c : cases) {
      SCOPED_TRACE(std::to_string(c.line) + " " + dir);
      ASSERT_EQ(fault(*relay, c.what + "?dir=" + dir).first, 200);
      // The other way is left alone.
      back.sendBinary("back");
      // Read while the fault is armed and still unused. A relay that ignored the direction would
      // spend it on this frame, and the three frames below would then arrive unchanged.
      std::optional<Frame> b = backTo.read();
      ASSERT_TRUE(b);
      EXPECT_EQ(b->data, "back");
      for (const char* f : {"one", "two", "three"}) from.sendBinary(f);
      for (const std::string& want : c.arrives) {
        std::optional<Frame> got = to.read();
        ASSERT_TRUE(got);
        EXPECT_FALSE(got->text);
        if (want == "?") {
          EXPECT_TRUE(oneBitOff(got->data, "one")) << got->data;
        } else {
          EXPECT_EQ(got->data, want);
        }
      }
    }
  }
}

TEST(RelayFaults, StalledWayDeliversLateButWholeAndInOrder) {
  auto relay = startRelay(withFaults());
  ASSERT_TRUE(relay);
  Plain agent, viewer;
  registerAgent(agent, *relay);
  ASSERT_TRUE(viewer.open(relay->port(), viewerPath()));
  ASSERT_EQ(agent.readText(), R"({"type":"viewer_joined"})");
  // The read already waiting takes the first frame; the stall holds the
  // ones after it.
  const auto start = std::chrono::steady_clock::now();
  // The clock was read before this request, so the measured time includes the whole stall.
  ASSERT_EQ(fault(*relay, "stall?dir=to-agent&seconds=0.6").first, 200);
  for (const char* f : {"a", "b", "c"}) viewer.sendBinary(f);
  for (const char* want : {"a", "b", "c"}) {
    std::optional<Frame> got = agent.read();
    ASSERT_TRUE(got);
    EXPECT_EQ(got->data, want);
  }
  // 50 ms below the 600 ms asked for, to allow for coarse timers. There is no upper bound but the
  // time limit of the reads.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(550));
}

TEST(RelayFaults, DropsAndMutesAgentConnections) {
  relay::Options options = withFaults();
  auto relay = startRelay(options);
  ASSERT_TRUE(relay);
  {
    Plain agent, viewer;
    registerAgent(agent, *relay);
    ASSERT_TRUE(viewer.open(relay->port(), viewerPath()));
    ASSERT_EQ(agent.readText(), R"({"type":"viewer_joined"})");
    EXPECT_EQ(fault(*relay, "drop"), std::make_pair(200, std::string("ok 1\n")));
    EXPECT_FALSE(agent.read());
    // The read failed with an error other than a closing handshake, as it would when the network
    // breaks. The viewer still gets a readable message.
    EXPECT_FALSE(agent.endedByClose());  // cut, not closed
    EXPECT_EQ(viewer.readText(), R"({"type":"error","error":"O computador remoto se desconectou"})");
  }
  {
    // A muted connection is read and never answered; the next one is.
    ASSERT_EQ(fault(*relay, "mute").first, 200);
    Plain muted;
    ASSERT_TRUE(muted.open(relay->port(), "/agent"));
    // Sent without reading an answer, since none will come. The agent below registers the same ID
    // on its own connection and must be the one told about the viewer.
    muted.sendText(registerJson(kKey, kId, kOwner));
    Plain agent;
    registerAgent(agent, *relay);
    Plain viewer;
    ASSERT_TRUE(viewer.open(relay->port(), viewerPath()));
    EXPECT_EQ(agent.readText(), R"({"type":"viewer_joined"})");
    muted.close();
  }

  // The random drop cuts every registration, each on its own.
  options.dropMinMs = 20;
  options.dropMaxMs = 60;
  auto dropping = startRelay(options);
  ASSERT_TRUE(dropping);
  for (int i = 0; i < 3; ++i) {
    Plain agent;
    registerAgent(agent, *dropping);
    EXPECT_FALSE(agent.read());
    EXPECT_FALSE(agent.endedByClose());
  }
}

}  // namespace
