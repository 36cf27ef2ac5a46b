// The sealed messages of an admitted viewer, in any order: every control
// type (acknowledgements, chat, clipboard, input, monitor choice, file
// begin/end and data, folder listings, download get/ack/cancel), frames
// of other kinds and frames that do not open, handed to the agent as its
// relay reader does, on the fake facilities.
//
// The input is lines, each one frame:
//   c<json>    a control message        d<bytes>  file data
//   k<K><...>  a frame of kind K        x<bytes>  a frame not sealed at all
//   e          the panel ends the session
//   w          wait (up to 5 s) until the download in progress has ended:
//              sent, cancelled, or stalled for want of acknowledgements
// Afterwards the viewer opens every frame the agent wrote, in order, and
// nothing but the files the viewer completed is left in the receive
// folder: never a partial file.

#include <array>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "agent/agent.h"
#include "agent/exchange/file_receive.h"
#include "fakes/fake_facilities.h"
#include "fuzz_check.h"
#include "platform/paths.h"
#include "secure/channel.h"

namespace {

constexpr std::array<uint8_t, 32> keyFill(uint8_t v) {
  std::array<uint8_t, 32> k{};
  for (size_t i = 0; i < k.size(); ++i) k[i] = static_cast<uint8_t>(v + i);
  return k;
}
constexpr std::array<uint8_t, 32> kViewerKey = keyFill(0x10);
constexpr std::array<uint8_t, 32> kAgentKey = keyFill(0x80);

constexpr const char* kHome = fakes::kHomeFolder;

agent::AgentConfig config() {
  agent::AgentConfig c;
  c.id = "123456789012";
  c.code = "87654321";
  c.ownerToken = "0123456789abcdef0123456789abcdef";
  c.version = "0.8.12";
  return c;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fakes::FakeFacilities fk;
  (void)fk.env.set("HOME", kHome);
  (void)fk.env.set("USERPROFILE", kHome);
  fk.files.makeFolder(platform::joinPath(kHome, "Desktop"));
  fk.files.writeFile(platform::joinPath(platform::joinPath(kHome, "Documents"), "relatorio.pdf"),
                     std::string(1500000, 'r'));  // more than one window
  fk.files.writeFile(platform::joinPath(kHome, "vazio.txt"), "");
  fk.files.makeOther(platform::joinPath(kHome, "fila"));
  std::shared_ptr<fakes::FakeConnection> link = fk.transport.expectConnection();
  auto dialled = fk.transport.dial(platform::RelayAddress{}, platform::DialOptions{}, nullptr);
  FUZZ_CHECK(dialled.ok());
  agent::ConnectionPtr conn(std::move(*dialled));

  agent::Timings timings;
  timings.downloadStall = std::chrono::milliseconds(10);
  agent::Agent a(config(), fk.take({fakes::Facility::kInput}), timings);
  auto channel = std::make_shared<secure::Channel>(
      secure::newChannel(kAgentKey, kViewerKey, secure::kAgentToViewer, secure::kViewerToAgent));
  secure::Channel viewer = secure::newChannel(kViewerKey, kAgentKey, secure::kViewerToAgent, secure::kAgentToViewer);
  {
    std::lock_guard lock(a.mu);
    a.cancel = base::makeSignal();
    a.conn = conn;
    a.state = agent::State::kInSession;
    a.viewer = true;
    a.width = 1280;
    a.height = 720;
    a.peer.gen = 1;
    a.peer.link = conn;
    a.peer.channel = channel;
    a.peer.clipIn = std::make_shared<base::Queue<std::string>>(4);
  }

  std::string_view rest = fuzz::bytes(data, size);
  while (!rest.empty()) {
    const size_t nl = rest.find('\n');
    const std::string_view line = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view{} : rest.substr(nl + 1);
    if (line.empty()) continue;
    const std::string_view body = line.substr(1);
    switch (line[0]) {
      case 'c': a.handleSealed(conn, viewer.Seal(1, body)); break;
      case 'd': a.handleSealed(conn, viewer.Seal(3, body)); break;
      case 'k':
        if (!body.empty()) a.handleSealed(conn, viewer.Seal(static_cast<uint8_t>(body[0]), body.substr(1)));
        break;
      case 'x': {
        a.handleSealed(conn, body);
        std::lock_guard lock(a.mu);
        FUZZ_CHECK(!a.viewer && !a.peer.channel);  // kicked and ended
        break;
      }
      case 'e': a.endViewer(); break;
      case 'w':
        for (int i = 0; i < 5000; ++i) {
          {
            std::lock_guard lock(a.mu);
            if (!a.peer.out) break;
          }
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        break;
      default: break;
    }
  }
  a.endViewer();
  a.stop();
  a.downloadTasks.closeAndJoin();

  // Everything the agent wrote reached the link in the order it was
  // sealed, whichever task sealed it: the viewer opens each frame in turn.
  for (const platform::Connection::Frame& f : link->written()) {
    if (f.kind == platform::Connection::Kind::kText) {
      Result<wire::Message> m = wire::fromJson(f.data);
      FUZZ_CHECK(m.ok() && m->Type == "kick");
      continue;
    }
    Result<secure::Channel::Opened> opened = viewer.Open(f.data);
    FUZZ_CHECK(opened.ok());
    if (opened->kind == 1) FUZZ_CHECK(wire::fromJson(opened->payload).ok());
  }
  for (const std::string& name : fk.files.names(platform::joinPath(platform::joinPath(kHome, "Downloads"), "Lumesdale")))
    FUZZ_CHECK(!name.ends_with(".part"));
  return 0;
}
