#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "agent/exchange/chat_msg.h"

namespace agent {

inline constexpr size_t kChatTextMax = 2000;  // code points of one message
inline constexpr size_t kChatLogMax = 200;    // entries kept after a technician's message

// The text without Unicode white space at either end, cut to its first
// kChatTextMax code points.
std::string cleanChat(std::string_view text);

// {"from":...,"text":...,"time":...}: the entry as the panel reads it, the
// time in RFC 3339 local time.
std::string chatMsgJson(const ChatMsg& m);

}  // namespace agent
