#pragma once

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/transport.h"

namespace fakes {

// An in-memory relay link. The test plays the relay: it pushes frames that
// the agent will read and looks at what the agent wrote. Thread-safe; every
// wait is bounded by the caller's limit.
class FakeConnection {
 public:
  using Kind = platform::Connection::Kind;
  using Frame = platform::Connection::Frame;

  // Relay side.
  void pushText(std::string text) { push(Frame{Kind::kText, std::move(text)}); }
  void pushBinary(std::string bytes) { push(Frame{Kind::kBinary, std::move(bytes)}); }
  // The relay drops the link: a blocked read fails.
  void drop();
  std::vector<Frame> written() const;
  // Waits until the agent has written at least n frames; false on time-out.
  bool waitWritten(size_t n, base::Duration limit) const;
  bool closed() const;
  bool waitClosed(base::Duration limit) const;
  // Waits until the agent is blocked in read with every pushed frame taken.
  bool waitDrained(base::Duration limit) const;
  // Scripted failure of the next write (the link is then closed, as the
  // real client does).
  void failNextWrite(std::string error);

  // Agent side (through the Connection adapter).
  Result<Frame> read(base::TimePoint deadline);
  Status write(Kind kind, std::string_view data);
  void close();

 private:
  void push(Frame f);

  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::deque<Frame> inbound_;
  std::vector<Frame> written_;
  std::optional<std::string> writeError_;
  bool closed_ = false;
  bool reading_ = false;
};

// A Transport whose dials follow a script: each dial takes the next entry,
// a connection or an error. With the script empty, a dial fails with
// "relay fora do ar" (an unreachable relay).
class FakeTransport final : public platform::Transport {
 public:
  std::shared_ptr<FakeConnection> expectConnection();
  void expectFailure(std::string error);
  // While held, a dial waits (ignoring its stop signal) until released: a
  // dial that completes just as sharing is turned off.
  void holdDials();
  void releaseDials();

  // URLs dialled so far, in order, with the time of each dial.
  std::vector<std::string> dialled() const;
  std::vector<base::TimePoint> dialTimes() const;
  bool waitDials(size_t n, base::Duration limit) const;

  using platform::Transport::dial;
  Result<std::unique_ptr<platform::Connection>> dial(const platform::RelayAddress& target,
                                                     const platform::DialOptions& options,
                                                     const base::Signal* stop) override;

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::deque<std::variant<std::shared_ptr<FakeConnection>, std::string>> script_;
  std::vector<std::string> urls_;
  std::vector<base::TimePoint> times_;
  bool held_ = false;
};

}  // namespace fakes
