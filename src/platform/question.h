#pragma once

#include <string>

namespace platform {

// Asks the local user a yes/no question and blocks the calling thread until
// it is answered; there is no time-out, so it is never called with a lock
// held. Any thread: the box needs no window or message loop of the
// caller's (on Linux the caller waits for the zenity process). True only
// for an explicit Yes: No, a closed box, and a desktop where no box can be
// shown all answer no.
//
// Windows: MessageBoxW without an owner window, MB_YESNO with
// MB_ICONINFORMATION; the buttons carry the system's own words. Linux:
// zenity --question when zenity is on PATH and a display is reachable, its
// buttons labelled "Sim" and "Não" whatever the locale, since the texts
// asked are Portuguese.
bool askYesNo(const std::string& caption, const std::string& text);

}  // namespace platform
