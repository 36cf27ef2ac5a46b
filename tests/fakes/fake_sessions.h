#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "platform/sessions.h"

namespace fakes {

// A machine's sessions as the test sets them: the console's session, the
// list, which sessions have a user (a token), and what happens to the
// processes started. Every token and process handle the code takes and
// lets go is written to `events`, in order ("token 1", "close token 1",
// "start 2", "terminate 2", "close process 2"), so a test can check what
// was closed before what. Safe to use from two threads.
class FakeSessions final : public platform::Sessions {
 public:
  struct Process {
    int number = 0;
    bool running = true;  // the test ends it by clearing this
    bool terminated = false;
    bool closed = false;
  };
  struct Start {
    platform::TokenHandle token = nullptr;
    std::string exe, commandLine, currentDir;
  };

  std::uint32_t console = platform::kNoConsoleSession;
  // Sessions with a logged-on user: the token handle each one hands out.
  std::map<std::uint32_t, std::uintptr_t> users;
  // Wine's answer by default: the call succeeds and lists nothing.
  Result<std::vector<platform::SessionEntry>> sessionList = std::vector<platform::SessionEntry>{};
  std::optional<Error> startError;  // every start fails with it while set

  std::vector<std::string> events;
  std::vector<Start> starts;
  std::vector<std::shared_ptr<Process>> processes;

  std::uint32_t consoleSession() override { return console; }

  Result<std::unique_ptr<platform::UserToken>> userToken(std::uint32_t session) override {
    std::lock_guard lk(mu_);
    auto it = users.find(session);
    if (it == users.end()) return Error("sem usuário");
    events.push_back("token " + std::to_string(session));
    return std::unique_ptr<platform::UserToken>(std::make_unique<Token>(*this, session, it->second));
  }

  Result<std::vector<platform::SessionEntry>> list() override { return sessionList; }

  Result<std::unique_ptr<platform::ChildProcess>> startAsUser(const platform::UserToken& token, const std::string& exe,
                                                              const std::string& commandLine,
                                                              const std::string& currentDir) override {
    std::lock_guard lk(mu_);
    starts.push_back(Start{token.handle(), exe, commandLine, currentDir});
    if (startError) {
      events.push_back("start failed");
      return *startError;
    }
    auto p = std::make_shared<Process>();
    p->number = static_cast<int>(processes.size()) + 1;
    processes.push_back(p);
    events.push_back("start " + std::to_string(p->number));
    return std::unique_ptr<platform::ChildProcess>(std::make_unique<Child>(*this, p));
  }

  // The number of processes started and still running.
  int runningCount() {
    std::lock_guard lk(mu_);
    int n = 0;
    for (const auto& p : processes) n += p->running ? 1 : 0;
    return n;
  }
  // Ends the latest process as if it had exited by itself.
  void endLatest() {
    std::lock_guard lk(mu_);
    if (!processes.empty()) processes.back()->running = false;
  }

 private:
  class Token final : public platform::UserToken {
   public:
    Token(FakeSessions& s, std::uint32_t session, std::uintptr_t h) : s_(s), session_(session), h_(h) {}
    ~Token() override {
      std::lock_guard lk(s_.mu_);
      s_.events.push_back("close token " + std::to_string(session_));
    }
    platform::TokenHandle handle() const override { return reinterpret_cast<platform::TokenHandle>(h_); }

   private:
    FakeSessions& s_;
    std::uint32_t session_;
    std::uintptr_t h_;
  };

  class Child final : public platform::ChildProcess {
   public:
    Child(FakeSessions& s, std::shared_ptr<Process> p) : s_(s), p_(std::move(p)) {}
    ~Child() override {
      std::lock_guard lk(s_.mu_);
      p_->closed = true;
      s_.events.push_back("close process " + std::to_string(p_->number));
    }
    bool running() override {
      std::lock_guard lk(s_.mu_);
      return p_->running;
    }
    void terminate() override {
      std::lock_guard lk(s_.mu_);
      s_.events.push_back("terminate " + std::to_string(p_->number));
      p_->terminated = true;
      p_->running = false;
    }

   private:
    FakeSessions& s_;
    std::shared_ptr<Process> p_;
  };

  std::mutex mu_;
};

}  // namespace fakes
