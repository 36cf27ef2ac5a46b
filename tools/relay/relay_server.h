#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "base/error.h"

namespace relay {

struct Options {
  // "host:port"; port 0 picks a free port (see Server::port()). A host
  // other than the loopback one needs certFile and keyFile.
  std::string listen = "127.0.0.1:0";
  // Agents must send exactly this key in "register" (empty: the empty key).
  std::string accessKey;
  // Every "viewer_joined" vouches for the viewer, which lets an agent with
  // unattended access on admit it without asking the local user.
  bool trusted = false;
  // PEM files; both given means the relay serves wss:// only.
  std::string certFile;
  std::string keyFile;

  // Test switches, never for a relay that real agents use. With `faults`
  // on, plain HTTP requests to "<base>/fault/<name>?…" inject one fault
  // each (drop, stall, duplicate, reorder, flip, mute, clear; see the
  // usage text of tellvane-relay).
  bool faults = false;
  // Above zero: every agent connection is cut at a random moment between
  // these many milliseconds after its registration.
  int dropMinMs = 0;
  int dropMaxMs = 0;
};

// The development relay: agents register at "<base>/agent", viewers reach
// one of them at "<base>/viewer?id=<ID>". Any base path is accepted, so
// "ws://host:port" and "ws://host:port/remote" both work as relay address.
//
// All routing runs on one network thread, so the tables need no lock and
// no lock is ever held across a network call.
class Server {
 public:
  // Binds, prints nothing, and starts serving on its own thread.
  static Result<std::unique_ptr<Server>> start(const Options& options);
  ~Server();  // stop()

  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  uint16_t port() const;
  // "ws://127.0.0.1:PORT" or "wss://…": the relay address for agents.
  const std::string& url() const;
  // Closes every connection and the listener and waits for the network
  // thread to end. Idempotent.
  void stop();

  struct Impl;

 private:
  explicit Server(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace relay
