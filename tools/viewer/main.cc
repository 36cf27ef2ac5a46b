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
//   wait-chat                wait for the next chat message from the agent
//   clipboard TEXT           put TEXT on the agent's clipboard
//   wait-clipboard           wait for the next clipboard text from the agent
//   send-file PATH           send a file; prints where the agent stored it
//   ls [PATH]                list a folder (no PATH: the starting points)
//   get PATH --out FILE      download a file from the agent into FILE
//   expect-denied            succeed only if the agent turns the viewer away
//   soak-files N MAX         N round trips of random files of 0 to MAX bytes
//                            (see Run::soakFiles; the agent must run on this
//                            machine, since the stored copy is read back)
// Chat and clipboard texts from the agent are printed as "chat TEXT" and
// "clipboard TEXT" whenever they arrive during a command.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/utf8.h"
#include "platform/transport.h"
#include "viewer_session.h"
#include "wire/json.h"

namespace {

using base::Clock;

int usage() {
  std::fprintf(stderr,
               "uso: tellvane-viewer -relay URL -id ID -code CODE [-timeout S] [-no-ack] COMANDO...\n"
               "comandos: wait-admitted | screenshot ARQ | watch SEG | move X Y | click [BOTÃO] |\n"
               "          key CÓDIGO | type TEXTO | monitor N | chat TEXTO | wait-chat | sleep MS |\n"
               "          clipboard TEXTO | wait-clipboard | send-file ARQ | ls [PASTA] |\n"
               "          get ARQ --out DESTINO | expect-denied | soak-files N MAX\n");
  return 2;
}

struct Run {
  viewer::Session& s;
  // Applies to each await call afresh, so a transfer made of many waits may take longer than this
  // in total.
  base::Duration limit;
  bool admitted = false;
  wire::Message screen;

  // Returns 1 so that main can report and exit in one statement; 2 is kept for command line
  // mistakes.
  int fail(const std::string& what) {
    std::fprintf(stderr, "tellvane-viewer: %s\n", what.c_str());
    return 1;
  }

  // Prints what the agent says on the way (chat, clipboard, errors).
  void show(const viewer::Event& e) {
    if (e.kind == viewer::Event::Kind::kControl) {
      // Admission is recorded here, whichever wait happens to receive the message, so that a later
      // waitAdmitted returns at once.
      if (e.message.Type == "screen") {
        screen = e.message;
        admitted = true;
        std::printf("screen %lldx%lld monitor %lld of %lld\n", (long long)e.message.Width,
                    (long long)e.message.Height, (long long)e.message.Monitor, (long long)e.message.Monitors);
      } else if (e.message.Type == "chat" || e.message.Type == "clipboard") {
        std::printf("%s %s\n", e.message.Type.c_str(), e.message.Text.c_str());
      } else if ((e.message.Type == "file" && e.message.Action != "error") || e.message.Type == "fs" ||
                 (e.message.Type == "download" && e.message.Action != "error")) {
        // Transfers and listings are reported by their commands.
      } else {
        // Everything else is printed as its raw payload, including "file" and "download" messages
        // whose action is "error".
        std::printf("%s %s\n", e.message.Type.c_str(), e.bytes.c_str());
      }
      // Output to a pipe is normally block buffered; flushing lets a program that drives this one
      // react to the line immediately.
      std::fflush(stdout);
    } else if (e.kind == viewer::Event::Kind::kRelay) {
      std::printf("relay %s\n", e.bytes.c_str());
      std::fflush(stdout);
    }
  }

  // Waits for an event matching `want`; false on deadline or end.
  template <typename F>
  bool await(F want, std::string& error) {
    // Fixed once before the loop, so a steady stream of unrelated events, such as video frames,
    // can't extend the wait.
    auto deadline = Clock::now() + limit;
    for (;;) {
      auto e = s.next(deadline);
      if (!e) {
        error = "tempo esgotado";
        return false;
      }
      // Runs before any of the checks below, so the event is printed and admission noted even when
      // it also ends the wait.
      show(*e);
      if (e->kind == viewer::Event::Kind::kClosed) {
        error = "conexão encerrada: " + e->error;
        return false;
      }
      // A denial ends the wait whatever the caller asked for. main recognises it by this exact
      // prefix, so the text here and the comparisons there must change together.
      if (e->kind == viewer::Event::Kind::kRelay && e->message.Type == "denied") {
        error = "acesso negado: " + e->message.Error;
        return false;
      }
      if (want(*e)) return true;
    }
  }

  bool waitAdmitted(std::string& error) {
    // Without this shortcut each later command would wait for another "screen" message.
    if (admitted) return true;
    return await([](const viewer::Event& e) {
      return e.kind == viewer::Event::Kind::kControl && e.message.Type == "screen";
    }, error);
  }

  // --- Files ---------------------------------------------------------------

  static bool isControl(const viewer::Event& e, const char* type) {
    return e.kind == viewer::Event::Kind::kControl && e.message.Type == type;
  }

  // Announces the file, streams it in 256 KiB frames with at most 1 MiB
  // waiting for the agent's acknowledgements, and waits for "done".
  bool sendFile(const std::string& path, std::string& error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
      error = "não foi possível abrir " + path;
      return false;
    }
    // The size is taken by seeking to the end, because "begin" has to announce it before any data
    // is sent; the second seek returns to the start for reading.
    in.seekg(0, std::ios::end);
    const int64_t size = static_cast<int64_t>(in.tellg());
    in.seekg(0);
    wire::Message begin;
    begin.Type = "file";
    begin.Action = "begin";
    // Only the last path component is sent: in "dir/a.bin" the separator is at index 3, so the
    // name starts at 4 and is "a.bin". Both slash styles count, and a path without a separator is
    // used whole.
    begin.Name = path.substr(path.find_last_of("/\\") == std::string::npos ? 0 : path.find_last_of("/\\") + 1);
    begin.Size = size;
    // The comma expression stores the error text and yields false, which keeps each failure exit
    // on one line.
    if (auto st = s.sendControl(begin); !st.ok()) return (error = st.error().message()), false;
    wire::Message reply;
    // Shared by all the waits below. It copies the message out because the event itself is gone
    // once await returns, so reply holds the agent's latest "file" message.
    auto fileReply = [&](const viewer::Event& e) {
      if (!isControl(e, "file")) return false;
      reply = e.message;
      return true;
    };
    if (!await(fileReply, error)) return false;
    if (reply.Action != "ready") return (error = "recusado: " + reply.Error), false;
    const auto start = Clock::now();
    int64_t sent = 0, acked = 0;
    std::string buf(262144, '\0');
    for (;;) {
      // Two reasons to wait. The window is full: four frames of 262144 bytes make 1048576
      // unacknowledged, and an ack for the first lowers that to 786432, which allows one more. Or
      // everything is sent but not yet acknowledged: draining those acks here keeps them from
      // being mistaken for the "done" reply below. An empty file skips both and goes straight to
      // "end".
      while (sent - acked >= 1048576 || (sent == size && acked < size)) {
        if (!await(fileReply, error)) return false;
        if (reply.Action != "ack") return (error = "agente: " + reply.Error), false;
        // The agent reports a running total, not an increment, so the value is assigned and one
        // ack may cover several frames.
        acked = reply.Size;
      }
      if (sent == size) break;
      in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
      const auto n = static_cast<size_t>(in.gcount());
      // Nothing read although bytes are still owed, for example because the file shrank after it
      // was measured; without this exit the loop would send empty frames and never reach size.
      if (n == 0) return (error = "falha ao ler " + path), false;
      // Only the bytes actually read are sent: a 600000-byte file goes out as 262144, 262144 and
      // 75712.
      if (auto st = s.sendBytes(3, std::string_view(buf.data(), n)); !st.ok())
        return (error = st.error().message()), false;
      sent += static_cast<int64_t>(n);
    }
    wire::Message end;
    end.Type = "file";
    end.Action = "end";
    if (auto st = s.sendControl(end); !st.ok()) return (error = st.error().message()), false;
    if (!await(fileReply, error)) return false;
    if (reply.Action != "done") return (error = "agente: " + reply.Error), false;
    // Measured from "ready" to "done", so the rate includes the agent's acknowledgements and its
    // final step, but not the wait for "ready".
    const double took = std::chrono::duration<double>(Clock::now() - start).count();
    std::printf("file done %s %lld bytes in %s (%.1f MiB/s)\n", reply.Name.c_str(), (long long)reply.Size,
                reply.Text.c_str(), took > 0 ? reply.Size / took / 1048576.0 : 0.0);
    return true;
  }

  // --- Soak ----------------------------------------------------------------

  // `count` round trips: a file of random size (0 to maxSize bytes, the
  // ends included now and then) and random content is sent in pieces of
  // random length with a random window, read back from where the agent
  // stored it, downloaded again, both compared byte for byte, and the
  // stored copy removed. Lines for scripts: "soak seed S" first, then for
  // each file "soak begin NAME SIZE" as it is announced, "soak stored PATH
  // SIZE" once the agent reports it complete, and "soak ok I SIZE" once it
  // is checked and removed again.
  bool soakFiles(int64_t count, int64_t maxSize, std::string& error) {
    const uint64_t seed = std::random_device{}() * 0x100000001ull ^ std::random_device{}();
    std::mt19937_64 rng(seed);
    std::printf("soak seed %llu\n", (unsigned long long)seed);
    std::fflush(stdout);
    const auto start = Clock::now();
    int64_t bytes = 0;
    std::string data, back;
    for (int64_t i = 0; i < count; ++i) {
      const int edge = static_cast<int>(rng() % 40);
      const int64_t size = edge == 0   ? 0
                           : edge == 1 ? maxSize
                                       : static_cast<int64_t>(rng() % static_cast<uint64_t>(maxSize + 1));
      data.resize(static_cast<size_t>(size));
      for (size_t k = 0; k < data.size(); k += 8) {
        const uint64_t r = rng();
        std::memcpy(data.data() + k, &r, std::min<size_t>(8, data.size() - k));
      }
      const std::string name = "soak-" + std::to_string(seed % 100000) + "-" + std::to_string(i) + ".bin";
      std::printf("soak begin %s %lld\n", name.c_str(), (long long)size);
      std::fflush(stdout);
      std::string stored;
      if (!upload(name, data, rng, stored, error)) return false;
      std::printf("soak stored %s %lld\n", stored.c_str(), (long long)size);
      std::fflush(stdout);
      std::ifstream in(stored, std::ios::binary);
      back.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
      if (!in.good() && !in.eof()) return (error = "não foi possível ler " + stored), false;
      if (back != data) return (error = "arquivo gravado difere do enviado: " + stored), false;
      if (!fetch(stored, back, error)) return false;
      if (back != data) return (error = "download difere do enviado: " + stored), false;
      std::error_code ec;
      if (!std::filesystem::remove(stored, ec)) return (error = "não foi possível apagar " + stored), false;
      bytes += size;
      std::printf("soak ok %lld %lld\n", (long long)i, (long long)size);
      std::fflush(stdout);
    }
    const double took = std::chrono::duration<double>(Clock::now() - start).count();
    std::printf("soak-files done %lld files %lld bytes each way in %.1f s (%.1f MiB/s each way)\n", (long long)count,
                (long long)bytes, took, took > 0 ? bytes / took / 1048576.0 : 0.0);
    return true;
  }

  // Sends `data` as the file `name`; `stored` is the agent's full path.
  bool upload(const std::string& name, const std::string& data, std::mt19937_64& rng, std::string& stored,
              std::string& error) {
    wire::Message begin;
    begin.Type = "file";
    begin.Action = "begin";
    begin.Name = name;
    begin.Size = static_cast<int64_t>(data.size());
    if (auto st = s.sendControl(begin); !st.ok()) return (error = st.error().message()), false;
    wire::Message reply;
    auto fileReply = [&](const viewer::Event& e) {
      if (!isControl(e, "file")) return false;
      reply = e.message;
      return true;
    };
    if (!await(fileReply, error)) return false;
    if (reply.Action != "ready") return (error = "recusado: " + reply.Error), false;
    const int64_t size = static_cast<int64_t>(data.size());
    // Small pieces a third of the time, so frame overhead and many tiny
    // writes are covered as well as large ones.
    const int64_t window = 65536 + static_cast<int64_t>(rng() % (4u << 20));
    int64_t sent = 0, acked = 0;
    for (;;) {
      while (sent - acked >= window || (sent == size && acked < size)) {
        if (!await(fileReply, error)) return false;
        if (reply.Action != "ack") return (error = "agente: " + reply.Error), false;
        acked = reply.Size;
      }
      if (sent == size) break;
      const int64_t piece = rng() % 3 == 0 ? 1 + static_cast<int64_t>(rng() % 4096)
                                           : 1 + static_cast<int64_t>(rng() % (1u << 20));
      const size_t n = static_cast<size_t>(std::min(piece, size - sent));
      if (auto st = s.sendBytes(3, std::string_view(data).substr(static_cast<size_t>(sent), n)); !st.ok())
        return (error = st.error().message()), false;
      sent += static_cast<int64_t>(n);
    }
    wire::Message end;
    end.Type = "file";
    end.Action = "end";
    if (auto st = s.sendControl(end); !st.ok()) return (error = st.error().message()), false;
    if (!await(fileReply, error)) return false;
    if (reply.Action != "done" || reply.Size != size) return (error = "agente: " + reply.Action + " " + reply.Error), false;
    stored = reply.Text + "/" + reply.Name;
    return true;
  }

  // Downloads `path` into memory, acknowledging every frame.
  bool fetch(const std::string& path, std::string& into, std::string& error) {
    wire::Message m;
    m.Type = "download";
    m.Action = "get";
    m.Text = path;
    if (auto st = s.sendControl(m); !st.ok()) return (error = st.error().message()), false;
    into.clear();
    int64_t announced = -1;
    for (;;) {
      bool piece = false;
      wire::Message control;
      if (!await([&](const viewer::Event& e) {
            if (e.kind == viewer::Event::Kind::kBytes) {
              into += e.bytes;
              piece = true;
              return true;
            }
            if (!isControl(e, "download")) return false;
            control = e.message;
            return true;
          }, error))
        return false;
      if (piece) {
        wire::Message ack;
        ack.Type = "download";
        ack.Action = "ack";
        ack.Size = static_cast<int64_t>(into.size());
        if (auto st = s.sendControl(ack); !st.ok()) return (error = st.error().message()), false;
      } else if (control.Action == "begin") {
        announced = control.Size;
      } else if (control.Action == "error") {
        return (error = "agente: " + control.Error), false;
      } else if (control.Action == "end") {
        if (announced != static_cast<int64_t>(into.size()) || control.Size != announced)
          return (error = "download incompleto: " + path), false;
        return true;
      }
    }
  }

  // Sends one request and takes the next "fs" message as its answer. An empty path asks for the
  // starting points.
  bool list(const std::string& path, std::string& error) {
    wire::Message m;
    m.Type = "fs";
    m.Action = "list";
    m.Text = path;
    if (auto st = s.sendControl(m); !st.ok()) return (error = st.error().message()), false;
    std::string raw;
    if (!await([&](const viewer::Event& e) {
          if (!isControl(e, "fs")) return false;
          // The raw text is kept because the entries are read from the JSON itself, not from the
          // parsed message.
          raw = e.bytes;
          return true;
        }, error))
      return false;
    // Printed before validation, so an invalid or error reply can still be seen in the output.
    std::printf("fs %s\n", raw.c_str());
    // With exceptions turned off, malformed text gives a discarded value, which the next line
    // turns into an ordinary error.
    auto j = wire::Json::parse(raw, nullptr, false);
    if (j.is_discarded() || !j.is_object()) return (error = "resposta inválida"), false;
    if (j.value("action", "") == "error") return (error = "agente: " + j.value("error", "")), false;
    // On a non-const object, a missing "entries" key yields null, which iterates zero times, so
    // such a reply lists as an empty folder.
    for (const auto& e : j["entries"]) {
      const bool dir = e.value("dir", false);
      std::printf("%s %s%s\n", dir ? "d" : "f", e.value("name", "").c_str(),
                  dir ? "" : (" " + std::to_string(e.value("size", 0LL))).c_str());
    }
    return true;
  }

  // Downloads into `out`, acknowledging every frame with the running total.
  bool get(const std::string& path, const std::string& out, std::string& error) {
    wire::Message m;
    m.Type = "download";
    m.Action = "get";
    m.Text = path;
    if (auto st = s.sendControl(m); !st.ok()) return (error = st.error().message()), false;
    std::ofstream file(out, std::ios::binary);
    if (!file) return (error = "não foi possível criar " + out), false;
    const auto start = Clock::now();
    wire::Message begin, last;
    int64_t got = 0;
    for (;;) {
      viewer::Event ev;
      // Data frames carry no transfer name here, so every one that arrives is counted towards this
      // download. Other events are shown by await and skipped.
      if (!await([&](const viewer::Event& e) {
            if (e.kind == viewer::Event::Kind::kBytes || isControl(e, "download")) {
              ev = e;
              return true;
            }
            return false;
          }, error))
        return false;
      if (ev.kind == viewer::Event::Kind::kBytes) {
        file.write(ev.bytes.data(), static_cast<std::streamsize>(ev.bytes.size()));
        got += static_cast<int64_t>(ev.bytes.size());
        wire::Message ack;
        ack.Type = "download";
        ack.Action = "ack";
        // The total includes the frame just written, so after two frames of 1000 bytes the acks
        // say 1000 and then 2000.
        ack.Size = got;
        if (auto st = s.sendControl(ack); !st.ok()) return (error = st.error().message()), false;
        continue;
      }
      if (ev.message.Action == "begin") {
        begin = ev.message;
      } else if (ev.message.Action == "error") {
        return (error = "agente: " + ev.message.Error), false;
      } else if (ev.message.Action == "end") {
        last = ev.message;
        break;
      }
    }
    file.close();
    // Closing first flushes buffered data, so a late write failure shows up in the stream state.
    // The announced size, the final size and the bytes received must all agree: 1000 announced but
    // 900 received fails, as does a missing "begin" for a non-empty file.
    if (!file || last.Size != got || begin.Size != got) return (error = "download incompleto"), false;
    const double took = std::chrono::duration<double>(Clock::now() - start).count();
    std::printf("download done %s %lld bytes (%.1f MiB/s)\n", begin.Name.c_str(), (long long)got,
                took > 0 ? got / took / 1048576.0 : 0.0);
    return true;
  }

  // One builder for all input actions; callers pass an empty string or zero for the fields their
  // action doesn't use.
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

  Run run{session, options.limit, false, {}};
  if (auto st = session.open(options); !st.ok()) {
    // A locked-out agent turns the viewer away before any handshake.
    const std::string& e = st.error().message();
    if (expectDenied && e.starts_with("acesso negado: ")) {
      std::printf("denied %s\n", e.c_str() + 15);
      return 0;
    }
    return run.fail(e);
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
      if (error.starts_with("acesso negado: ")) {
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
    } else if (c == "wait-chat" || c == "wait-clipboard") {
      const char* type = c == "wait-chat" ? "chat" : "clipboard";
      if (!run.await([&](const viewer::Event& e) { return Run::isControl(e, type); }, error)) return run.fail(error);
    } else if (c == "clipboard") {
      wire::Message m;
      m.Type = "clipboard";
      m.Text = arg(k);
      st = session.sendControl(m);
    } else if (c == "send-file") {
      if (!run.sendFile(arg(k), error)) return run.fail(error);
    } else if (c == "ls") {
      // The path is optional: a following word that names a command is not one.
      static const std::set<std::string> kCommands = {
          "wait-admitted", "screenshot", "watch", "move", "click", "key", "type", "monitor", "chat",
          "wait-chat", "clipboard", "wait-clipboard", "send-file", "ls", "get", "sleep", "expect-denied",
          "soak-files"};
      std::string path;
      if (k + 1 < cmds.size() && !kCommands.count(cmds[k + 1])) path = cmds[++k];
      if (!run.list(path, error)) return run.fail(error);
    } else if (c == "get") {
      std::string path = arg(k);
      if (k + 2 >= cmds.size() || cmds[k + 1] != "--out") {
        std::fprintf(stderr, "tellvane-viewer: get precisa de --out ARQUIVO\n");
        return 2;
      }
      k += 2;
      if (!run.get(path, cmds[k], error)) return run.fail(error);
    } else if (c == "soak-files") {
      const int64_t n = std::atoll(arg(k).c_str());
      const int64_t max = std::atoll(arg(k).c_str());
      if (n < 0 || max < 0) {
        std::fprintf(stderr, "tellvane-viewer: soak-files precisa de N e MAX positivos\n");
        return 2;
      }
      if (!run.soakFiles(n, max, error)) return run.fail(error);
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
