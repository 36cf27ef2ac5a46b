/*
 * Writes timestamped lines to standard error; the printf-style functions format through vformat,
 * and every path ends in logLine, after which the fatal pair ends the process.
 */
#include "base/log.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <vector>

namespace base {
namespace {

std::mutex logMu;

std::string vformat(const char* format, va_list ap) {
  // Measuring uses up an argument list, so it runs on a copy and leaves ap for the second pass.
  va_list copy;
  va_copy(copy, ap);
  int n = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  // A formatting error and an empty result both give an empty string.
  if (n <= 0) return {};
  std::vector<char> buf(static_cast<size_t>(n) + 1);
  std::vsnprintf(buf.data(), buf.size(), format, ap);
  return std::string(buf.data(), static_cast<size_t>(n));
}

}  // namespace

void logLine(const std::string& message) {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
#ifdef _WIN32
  localtime_s(&tm, &now);
#else
  localtime_r(&now, &tm);
#endif
  char prefix[32];
  std::strftime(prefix, sizeof prefix, "%Y/%m/%d %H:%M:%S ", &tm);
  std::string line = prefix + message;
  if (line.empty() || line.back() != '\n') line.push_back('\n');
  std::lock_guard<std::mutex> lk(logMu);
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

void logf(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  std::string s = vformat(format, ap);
  va_end(ap);
  logLine(s);
}

void fatalLine(const std::string& message) {
  logLine(message);
  // Skips static destructors and atexit handlers, which other threads still running could collide
  // with.
  std::_Exit(1);
}

void fatalf(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  std::string s = vformat(format, ap);
  va_end(ap);
  fatalLine(s);
}

}  // namespace base
