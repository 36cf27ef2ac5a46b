#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// What the entry needs from the system before anything else runs.
namespace platform {

// The process's arguments as UTF-8, the program name first. Windows reads
// GetCommandLineW (argc and argv are ignored there: they arrive in the ANSI
// code page); Linux takes argv as it is.
std::vector<std::string> commandLine(int argc, char** argv);

// Windows GUI-subsystem executable: when standard error has no handle but
// the parent runs in a console, attach to that console so that the usage
// and log lines show. Linux: nothing to do.
void attachParentConsole();

// Windows: per-monitor DPI awareness, the newest mechanism the system has
// (SetProcessDpiAwarenessContext, then SetProcessDpiAwareness, then
// SetProcessDPIAware), so that screen coordinates are physical pixels.
// Linux: nothing to do.
void setDpiAwareness();

// Writes text to standard error in one piece; a Windows console receives it
// as UTF-16 so that accented letters show whatever its code page.
void writeStandardError(std::string_view text);

// Writes bytes to standard output exactly as given and flushes them: a
// controlling program reads our lines there, so Windows must not turn "\n"
// into "\r\n" as the C runtime's text mode would.
void writeStandardOutput(std::string_view bytes);

// Blocks until standard input ends or fails, discarding what it reads.
// Reads the handle directly, bypassing the C runtime's stream lock, so a
// thread parked here never holds up the process's exit.
void drainStandardInput();

// Watches for the system or the user asking the process to end: SIGINT and
// SIGTERM on Linux; Ctrl+C, Ctrl+Break and the console's close, logoff and
// shutdown events on Windows. `onEnd` runs on a thread of the watch, at most
// once. Destroying the watch stops watching (and waits for a running
// `onEnd` to return). One watch at a time per process.
class TerminationWatch {
 public:
  virtual ~TerminationWatch() = default;
};
std::unique_ptr<TerminationWatch> watchTermination(std::function<void()> onEnd);

}  // namespace platform
