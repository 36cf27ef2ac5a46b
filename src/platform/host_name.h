#pragma once

#include <string>

namespace platform {

// The computer's name as the relay shows it to technicians; "" when the
// system cannot tell. Any thread; one local system call, no name look-up
// on the network.
std::string hostName();

}  // namespace platform
