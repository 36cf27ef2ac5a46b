#pragma once

namespace platform {
class Transport;
class Clipboard;
class Browser;
class Screen;
class Input;
class Prompter;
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
  platform::Clipboard* clipboard = nullptr;  // text clipboard of the desktop
  platform::Browser* browser = nullptr;      // opens the panel for the local user
  platform::Screen* screen = nullptr;        // monitors and pixels of the desktop
  platform::Input* input = nullptr;          // injected mouse and keyboard input
  // The native approval question; null: the panel alone answers a request.
  platform::Prompter* prompter = nullptr;
};

}  // namespace agent
