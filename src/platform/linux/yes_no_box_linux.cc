#include "platform/yes_no_box.h"

namespace platform {

// Only the installed copy's replacement asks this, and Linux has none.
bool askYesNoForeground(const std::string&, const std::string&) { return false; }

}  // namespace platform
