#pragma once

#include <string>
#include <string_view>

namespace base {

// Writes "YYYY/MM/DD HH:MM:SS message" (local time) to standard error.
// Lines never carry secrets: not the access code, tokens or keys.
void logLine(const std::string& message);
void logf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Logs the line and ends the process with status 1.
[[noreturn]] void fatalLine(const std::string& message);
[[noreturn]] void fatalf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Where finished log lines go: standard error in the program; tests of
// the writing step hand in their own.
class LogOutput {
 public:
  virtual ~LogOutput() = default;
  // True for a console that takes text rather than bytes (a Windows
  // console); a pipe, a file or a terminal on Linux takes bytes.
  virtual bool isConsole() = 0;
  virtual void writeText(std::u16string_view text) = 0;
  virtual void writeBytes(std::string_view bytes) = 0;
};

// Writes one finished line: a console receives it as UTF-16, so that
// "conexão" reads right whatever the console's code page; anything else
// receives the UTF-8 bytes unchanged (the programs that read our output
// expect them).
void writeLogLine(LogOutput& out, std::string_view line);

}  // namespace base
