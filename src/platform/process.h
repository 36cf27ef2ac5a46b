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
// url.dll,FileProtocolHandler on Windows (see defaultBrowserCommandLine),
// xdg-open on Linux. Succeeds when that program started.
Status openInDefaultBrowser(const std::string& url);

// The Windows command line that hands `url` to the default browser:
// "<systemFolder>\rundll32.exe" (quoted), then url.dll,FileProtocolHandler
// and the address, both as they are. rundll32 reads its own command line
// rather than its parsed arguments and takes a quoted first token for the
// library's name, so nothing after the program may be quoted; an address
// that would need quoting (a space, a double quote, a control character)
// or is empty is refused with "endereço inválido". A plain function of its
// inputs on every build.
Result<std::string> defaultBrowserCommandLine(const std::string& systemFolder, const std::string& url);

}  // namespace platform
