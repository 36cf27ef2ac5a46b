#pragma once

#include <string>

namespace base {

// Writes "YYYY/MM/DD HH:MM:SS message" (local time) to standard error.
// Lines never carry secrets: not the access code, tokens or keys.
void logLine(const std::string& message);
void logf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Logs the line and ends the process with status 1.
[[noreturn]] void fatalLine(const std::string& message);
[[noreturn]] void fatalf(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace base
