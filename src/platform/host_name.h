#pragma once

#include <string>

namespace platform {

// The computer's name as the relay shows it to technicians; "" when the
// system cannot tell.
std::string hostName();

}  // namespace platform
