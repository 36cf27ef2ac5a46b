#pragma once

#include <chrono>
#include <string>

namespace agent {

// One entry of the chat log (Agent::chat), oldest first in the log.
struct ChatMsg {
  std::string From;  // "tecnico" from the viewer, "local" from the panel
  std::string Text;  // cleaned text
  std::chrono::system_clock::time_point Time;  // when the agent added it
};

}  // namespace agent
