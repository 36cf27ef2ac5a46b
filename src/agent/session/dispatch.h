#pragma once

#include <cstdint>
#include <memory>

#include "wire/message.h"

namespace secure {
class Channel;
}  // namespace secure

namespace agent {

class Agent;

// What handleSealed copied under mu before opening a frame. The handlers
// act for that session only: a slot that changed hands since is left alone.
struct SealedSession {
  std::shared_ptr<secure::Channel> channel;
  int64_t width = 0;  // frame size last announced to the viewer
  int64_t height = 0;
};

// Hands one opened control message to its feature; unknown types are
// ignored. Relay reader only, after the frame opened with `s.channel`.
void dispatchControl(Agent& a, const SealedSession& s, const wire::Message& m);

}  // namespace agent
