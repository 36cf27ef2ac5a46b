#include "fakes/fake_transport.h"

#include <utility>

namespace fakes {
namespace {

// What the agent holds: forwards to the shared fake, which the test keeps.
class ConnectionAdapter final : public platform::Connection {
 public:
  explicit ConnectionAdapter(std::shared_ptr<FakeConnection> c) : c_(std::move(c)) {}
  Result<Frame> read(base::TimePoint deadline) override { return c_->read(deadline); }
  Status write(Kind kind, std::string_view data) override { return c_->write(kind, data); }
  void close() override { c_->close(); }

 private:
  // Shared with the test, so frames and the closed flag can still be inspected after the agent
  // destroys its adapter. Destroying the adapter does not itself close the connection.
  std::shared_ptr<FakeConnection> c_;
};

}  // namespace

void FakeConnection::push(Frame f) {
  {
    std::lock_guard lock(mu_);
    inbound_.push_back(std::move(f));
  }
  // Wakes all waiters because a reader and the test's wait methods share cv_; a single wake-up
  // could go to one whose condition is still false.
  cv_.notify_all();
}

void FakeConnection::drop() { close(); }

void FakeConnection::close() {
  {
    std::lock_guard lock(mu_);
    closed_ = true;
  }
  cv_.notify_all();
}

std::vector<FakeConnection::Frame> FakeConnection::written() const {
  std::lock_guard lock(mu_);
  return written_;
}

bool FakeConnection::waitWritten(size_t n, base::Duration limit) const {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, limit, [&] { return written_.size() >= n; });
}

bool FakeConnection::closed() const {
  std::lock_guard lock(mu_);
  return closed_;
}

bool FakeConnection::waitClosed(base::Duration limit) const {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, limit, [&] { return closed_; });
}

// An empty queue alone is not enough, as the agent may still be handling the last frame. reading_
// is true only inside read, so both together mean it has come back for more. A close ends the wait
// too.
bool FakeConnection::waitDrained(base::Duration limit) const {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, limit, [&] { return closed_ || (inbound_.empty() && reading_); });
}

void FakeConnection::failNextWrite(std::string error) {
  std::lock_guard lock(mu_);
  writeError_ = std::move(error);
}

Result<FakeConnection::Frame> FakeConnection::read(base::TimePoint deadline) {
  std::unique_lock lock(mu_);
  reading_ = true;
  // reading_ is part of what waitDrained tests, so setting it must wake that wait.
  cv_.notify_all();
  for (;;) {
    // Frames already received are still delivered after a close, like a
    // socket's buffer; the relay's drop is seen once they are taken.
    if (!inbound_.empty()) {
      Frame f = std::move(inbound_.front());
      inbound_.pop_front();
      reading_ = false;
      cv_.notify_all();
      return f;
    }
    if (closed_) {
      reading_ = false;
      return Error("conexão fechada");
    }
    if (deadline == base::kForever) {
      cv_.wait(lock);
    } else if (cv_.wait_until(lock, deadline) == std::cv_status::timeout && inbound_.empty() && !closed_) {
      closed_ = true;  // as the real client: a passed deadline closes the link
      reading_ = false;
      cv_.notify_all();
      return Error("tempo esgotado");
    }
  }
}

Status FakeConnection::write(Kind kind, std::string_view data) {
  std::lock_guard lock(mu_);
  if (closed_) return Error("conexão fechada");
  if (writeError_) {
    // The scripted failure also ends the connection, so a blocked read wakes and fails, as do
    // later writes. It is used once, and a write on a closed connection returns earlier without
    // using it up.
    closed_ = true;
    cv_.notify_all();
    return Error(*std::exchange(writeError_, std::nullopt));
  }
  written_.push_back(Frame{kind, std::string(data)});
  cv_.notify_all();
  return Status::Ok();
}

// The test gets the very object a later dial will hand out, so it can push frames before the agent
// connects. Successes and failures share one queue and come out in the order they were scripted.
std::shared_ptr<FakeConnection> FakeTransport::expectConnection() {
  auto c = std::make_shared<FakeConnection>();
  std::lock_guard lock(mu_);
  script_.emplace_back(c);
  return c;
}

void FakeTransport::expectFailure(std::string error) {
  std::lock_guard lock(mu_);
  script_.emplace_back(std::move(error));
}

void FakeTransport::holdDials() {
  std::lock_guard lock(mu_);
  held_ = true;
}

void FakeTransport::releaseDials() {
  {
    std::lock_guard lock(mu_);
    held_ = false;
  }
  cv_.notify_all();
}

std::vector<std::string> FakeTransport::dialled() const {
  std::lock_guard lock(mu_);
  return urls_;
}

std::vector<base::TimePoint> FakeTransport::dialTimes() const {
  std::lock_guard lock(mu_);
  return times_;
}

bool FakeTransport::waitDials(size_t n, base::Duration limit) const {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, limit, [&] { return urls_.size() >= n; });
}

Result<std::unique_ptr<platform::Connection>> FakeTransport::dial(const platform::RelayAddress& target,
                                                                  const platform::DialOptions& /*options*/,
                                                                  const base::Signal* stop) {
  const std::string url = target.url();
  std::variant<std::shared_ptr<FakeConnection>, std::string> next = std::string("relay fora do ar");
  bool wasHeld = false;
  {
    std::unique_lock lock(mu_);
    urls_.push_back(url);
    times_.push_back(base::Clock::now());
    if (!script_.empty()) {
      next = std::move(script_.front());
      script_.pop_front();
    }
    cv_.notify_all();
    if (held_) {
      wasHeld = true;
      // Bounded, so a test that forgets to release cannot hang.
      cv_.wait_for(lock, std::chrono::seconds(30), [&] { return !held_; });
    }
  }
  if (!wasHeld && stop != nullptr && stop->closed()) return Error("discagem cancelada");
  if (auto* err = std::get_if<std::string>(&next)) return Error(*err);
  return std::unique_ptr<platform::Connection>(
      std::make_unique<ConnectionAdapter>(std::get<std::shared_ptr<FakeConnection>>(std::move(next))));
}

}  // namespace fakes
