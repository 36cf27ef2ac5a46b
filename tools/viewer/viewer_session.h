#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "base/error.h"
#include "base/sync.h"
#include "platform/transport.h"
#include "secure/channel.h"
#include "wire/message.h"

namespace viewer {

// What reaches the technician from the agent, in arrival order.
struct Event {
  enum class Kind { kRelay, kControl, kJpeg, kBytes, kClosed };
  Kind kind = Kind::kRelay;
  wire::Message message;  // kRelay and kControl
  std::string bytes;      // kJpeg, kBytes; raw JSON for kControl
  std::string error;      // kClosed
};

struct Options {
  std::string relay;  // ws:// or wss:// base address
  std::string id;
  std::string code;
  bool ack = true;  // acknowledge every frame, as a real viewer does
  base::Duration limit = std::chrono::seconds(20);
};

// The technician's side: connects at <relay>/viewer?id=ID, proves the code,
// checks the agent's tag and then speaks over the sealed channel.
class Session {
 public:
  explicit Session(platform::Transport& transport) : transport_(transport) {}
  ~Session();

  // Connects and completes the key agreement; returns once the agent's
  // "pake_ok" tag has been checked (admission comes later, with the first
  // sealed frame).
  Status open(const Options& options);
  // The next event, or nullopt when the deadline passes.
  std::optional<Event> next(base::TimePoint deadline);
  Status sendControl(const wire::Message& m);
  Status sendBytes(uint8_t kind, std::string_view data);
  Status sendRelay(const wire::Message& m);
  void close();

 private:
  void readLoop();

  platform::Transport& transport_;
  Options options_;
  std::shared_ptr<platform::Connection> conn_;
  std::unique_ptr<secure::Channel> channel_;
  std::mutex writeMu_;
  base::Queue<Event> events_{4096};
  std::thread reader_;
};

}  // namespace viewer
