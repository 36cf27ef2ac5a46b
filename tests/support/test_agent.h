#pragma once

// The agent every test that plays the relay or the viewer starts from: the
// test identity, fake facilities, scaled-down timings.

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "agent/agent.h"
#include "fakes/fake_facilities.h"
#include "platform/prompt.h"
#include "support/eventually.h"

namespace testsupport {

inline constexpr const char* kMachineId = "123456789012";
inline constexpr const char* kAccessCode = "87654321";
inline constexpr const char* kOwnerToken = "0123456789abcdef0123456789abcdef";
inline constexpr const char* kVersion = "0.8.12";

// The record's settings of a test agent: the test identity and a version;
// the test sets the rest.
inline agent::AgentConfig testConfig() {
  agent::AgentConfig c;
  c.id = kMachineId;
  c.code = kAccessCode;
  c.ownerToken = kOwnerToken;
  c.version = kVersion;
  return c;
}

// An agent on fake facilities. Only the fakes named in `handed` reach it
// (the in-memory disk and environment always do); every fake stays
// reachable by its name (transport, prompter, files, …), handed or not.
class TestAgent : public fakes::FakeFacilities {
 public:
  // `prompter`, when given, is handed in place of the fake one; the test
  // keeps it alive for the agent's life.
  explicit TestAgent(agent::AgentConfig config = testConfig(), agent::Timings timings = {},
                     const std::vector<fakes::Facility>& handed = {}, platform::Prompter* prompter = nullptr) {
    platform::Facilities os = take(handed);
    if (prompter) os.prompter = std::make_unique<Borrowed>(*prompter);
    agent = std::make_unique<agent::Agent>(std::move(config), std::move(os), timings);
  }
  // A fixture built on this one calls finish() in its own destructor, so
  // that the agent's loops end before the fixture's members go.
  ~TestAgent() { finish(); }

  // Turns sharing off and waits for the connection loops; any number of
  // times.
  void finish() {
    agent->stop();
    EXPECT_TRUE(agent->waitLoopsDone(kLimit));
  }

  // `f` run on the record under mu.
  template <class F>
  auto locked(F f) {
    std::lock_guard lock(agent->mu);
    return f(*agent);
  }

  std::unique_ptr<agent::Agent> agent;

 private:
  // The test's own prompter, which the agent may only borrow.
  class Borrowed final : public platform::Prompter {
   public:
    explicit Borrowed(platform::Prompter& p) : p_(p) {}
    Result<std::unique_ptr<platform::ApprovalPrompt>> open(const platform::PromptRequest& r) override {
      return p_.open(r);
    }

   private:
    platform::Prompter& p_;
  };
};

}  // namespace testsupport
