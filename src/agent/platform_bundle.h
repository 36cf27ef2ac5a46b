#pragma once

namespace platform {
class Transport;
}  // namespace platform

namespace agent {

// The operating-system facilities the agent uses, handed to it once at
// construction. The run code fills it with the real implementations, tests
// with fakes from tests/fakes. Plain non-owning pointers: the owner keeps
// the objects alive for the agent's whole life, and a facility this build
// or test does not need stays null. New facilities are added as further
// pointer members with a null default.
struct Platform {
  platform::Transport* transport = nullptr;  // the relay's WebSocket client
};

}  // namespace agent
