#pragma once

#include <string>
#include <vector>

#include "base/error.h"

namespace platform {

// Starts `program` with `args` and does not wait for it: it runs on by
// itself and is never the caller's to collect. The arguments reach the
// program one by one, exactly as given; no shell sees them. A bare program
// name is looked up in the absolute folders of PATH (Linux) or in the
// system folder (Windows), never in the working folder. Any thread.
// Errors: "iniciar <program>: <cause>".
Status startDetached(const std::string& program, const std::vector<std::string>& args);

// Opens a web address in the user's default browser: rundll32
// url.dll,FileProtocolHandler on Windows, xdg-open on Linux. Succeeds when
// that program started.
Status openInDefaultBrowser(const std::string& url);

}  // namespace platform
