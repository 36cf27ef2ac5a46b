// tellvane-viewer: the development technician viewer. It plays the viewer's
// side of the protocol so tests, demos and benchmarks can drive an agent.
//
//   tellvane-viewer -relay ws://127.0.0.1:PORT -id ID -code CODE [-timeout S] [-no-ack] COMMAND...
//
// Commands run in order on one session (each session needs one approval):
//   wait-admitted            wait for the agent's "screen" message
//   screenshot FILE          save the next JPEG frame
//   watch SECONDS            count frames, bytes and frames per second
//   move X Y | click [left|right|middle] | key CODE | type TEXT
//   monitor N | chat TEXT | sleep MS
//   expect-denied            succeed only if the agent turns the viewer away
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "base/utf8.h"
#include "platform/transport.h"
#include "viewer_session.h"

namespace {

using base::Clock;

int usage() {
  std::fprintf(stderr,
               "uso: tellvane-viewer -relay URL -id ID -code CODE [-timeout S] [-no-ack] COMANDO...\n"
               "comandos: wait-admitted | screenshot ARQ | watch SEG | move X Y | click [BOTÃO] |\n"
               "          key CÓDIGO | type TEXTO | monitor N | chat TEXTO | sleep MS | expect-denied\n");
  return 2;
}

struct Run {
  viewer::Session& s;
  base::Duration limit;
  bool admitted = false;
  wire::Message screen;

  int fail(const std::string& what) {
    std::fprintf(stderr, "tellvane-viewer: %s\n", what.c_str());
    return 1;
  }

  // Prints what the agent says on the way (chat, clipboard, errors).
  void show(const viewer::Event& e) {
    if (e.kind == viewer::Event::Kind::kControl) {
      if (e.message.Type == "screen") {
        screen = e.message;
        admitted = true;
        std::printf("screen %lldx%lld monitor %lld of %lld\n", (long long)e.message.Width,
                    (long long)e.message.Height, (long long)e.message.Monitor, (long long)e.message.Monitors);
      } else {
        std::printf("%s %s\n", e.message.Type.c_str(), e.bytes.c_str());
      }
      std::fflush(stdout);
    } else if (e.kind == viewer::Event::Kind::kRelay) {
      std::printf("relay %s\n", e.bytes.c_str());
      std::fflush(stdout);
    }
  }

  // Waits for an event matching `want`; false on deadline or end.
  template <typename F>
  bool await(F want, std::string& error) {
    auto deadline = Clock::now() + limit;
    for (;;) {
      auto e = s.next(deadline);
      if (!e) {
        error = "tempo esgotado";
        return false;
      }
      show(*e);
      if (e->kind == viewer::Event::Kind::kClosed) {
        error = "conexão encerrada: " + e->error;
        return false;
      }
      if (e->kind == viewer::Event::Kind::kRelay && e->message.Type == "denied") {
        error = "acesso negado: " + e->message.Error;
        return false;
      }
      if (want(*e)) return true;
    }
  }

  bool waitAdmitted(std::string& error) {
    if (admitted) return true;
    return await([](const viewer::Event& e) {
      return e.kind == viewer::Event::Kind::kControl && e.message.Type == "screen";
    }, error);
  }

  Status input(const std::string& action, const std::string& key, int64_t x, int64_t y,
               const std::string& text = {}) {
    wire::Message m;
    m.Type = "input";
    m.Action = action;
    m.Key = key;
    m.X = x;
    m.Y = y;
    m.Text = text;
    return s.sendControl(m);
  }
};

}  // namespace

int main(int argc, char** argv) {
  std::string relay, id, code;
  int timeout = 20;
  bool ack = true;
  int i = 1;
  for (; i < argc; ++i) {
    std::string a = argv[i];
    if (a.size() < 2 || a[0] != '-') break;
    while (!a.empty() && a[0] == '-') a.erase(0, 1);
    if (a == "no-ack") {
      ack = false;
      continue;
    }
    if (a == "h" || a == "help") return usage() & 0;
    if (i + 1 >= argc) return usage();
    std::string v = argv[++i];
    if (a == "relay") relay = v;
    else if (a == "id") id = v;
    else if (a == "code") code = v;
    else if (a == "timeout") timeout = std::atoi(v.c_str());
    else return usage();
  }
  if (relay.empty() || id.empty() || code.empty() || i >= argc) return usage();

  auto transport = platform::makeTransport();
  viewer::Session session(*transport);
  viewer::Options options;
  options.relay = relay;
  options.id = id;
  options.code = code;
  options.ack = ack;
  options.limit = std::chrono::seconds(timeout);

  std::vector<std::string> cmds(argv + i, argv + argc);
  bool expectDenied = false;
  for (auto& c : cmds) expectDenied |= c == "expect-denied";

  Run run{session, options.limit};
  if (auto st = session.open(options); !st.ok()) {
    return run.fail(st.error().message());
  }
  std::printf("pake_ok\n");
  std::fflush(stdout);

  auto arg = [&](size_t& k) -> std::string {
    if (k + 1 >= cmds.size()) {
      std::fprintf(stderr, "tellvane-viewer: %s precisa de um valor\n", cmds[k].c_str());
      std::exit(2);
    }
    return cmds[++k];
  };

  std::string error;
  for (size_t k = 0; k < cmds.size(); ++k) {
    const std::string& c = cmds[k];
    if (c == "expect-denied") {
      bool got = run.await([](const viewer::Event&) { return false; }, error);
      (void)got;
      if (error.rfind("acesso negado: ", 0) == 0) {
        std::printf("denied %s\n", error.c_str() + 15);
        return 0;
      }
      return run.fail("esperava recusa: " + error);
    }
    if (!run.waitAdmitted(error)) return run.fail(error);
    Status st;
    if (c == "wait-admitted") {
      continue;
    } else if (c == "screenshot") {
      std::string path = arg(k);
      std::string jpeg;
      if (!run.await([&](const viewer::Event& e) {
            if (e.kind != viewer::Event::Kind::kJpeg) return false;
            jpeg = e.bytes;
            return true;
          }, error))
        return run.fail(error);
      std::ofstream(path, std::ios::binary).write(jpeg.data(), (std::streamsize)jpeg.size());
      std::printf("screenshot %s %zu bytes\n", path.c_str(), jpeg.size());
    } else if (c == "watch") {
      double secs = std::atof(arg(k).c_str());
      auto start = Clock::now();
      auto end = start + std::chrono::duration_cast<base::Duration>(std::chrono::duration<double>(secs));
      long frames = 0, bytes = 0;
      for (;;) {
        auto e = session.next(end);
        if (!e) break;
        if (e->kind == viewer::Event::Kind::kClosed) return run.fail("conexão encerrada: " + e->error);
        if (e->kind == viewer::Event::Kind::kJpeg) {
          ++frames;
          bytes += (long)e->bytes.size();
        } else {
          run.show(*e);
        }
      }
      double took = std::chrono::duration<double>(Clock::now() - start).count();
      std::printf("watch frames %ld bytes %ld fps %.2f bytes/frame %ld\n", frames, bytes, frames / took,
                  frames ? bytes / frames : 0);
    } else if (c == "move") {
      int64_t x = std::atoll(arg(k).c_str());
      int64_t y = std::atoll(arg(k).c_str());
      st = run.input("move", "", x, y);
    } else if (c == "click") {
      std::string b = "left";
      if (k + 1 < cmds.size() && (cmds[k + 1] == "left" || cmds[k + 1] == "right" || cmds[k + 1] == "middle"))
        b = cmds[++k];
      st = run.input("down", b, 0, 0);
      if (st.ok()) st = run.input("up", b, 0, 0);
    } else if (c == "key") {
      std::string key = arg(k);
      st = run.input("keydown", key, 0, 0);
      if (st.ok()) st = run.input("keyup", key, 0, 0);
    } else if (c == "type") {
      st = run.input("text", "", 0, 0, arg(k));
    } else if (c == "monitor") {
      wire::Message m;
      m.Type = "monitor";
      m.Monitor = std::atoll(arg(k).c_str());
      st = session.sendControl(m);
    } else if (c == "chat") {
      wire::Message m;
      m.Type = "chat";
      m.Text = arg(k);
      st = session.sendControl(m);
    } else if (c == "sleep") {
      std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(arg(k).c_str())));
    } else {
      std::fprintf(stderr, "tellvane-viewer: comando desconhecido: %s\n", c.c_str());
      return 2;
    }
    if (!st.ok()) return run.fail(st.error().message());
    std::fflush(stdout);
  }
  session.close();
  return 0;
}
