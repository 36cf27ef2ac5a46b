#include "base/log.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <vector>

#include "base/utf8.h"

#ifdef _WIN32
#include <windows.h>
#endif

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

// The process's standard error. The handle is looked up at every line: the
// start-up may hand it the parent's console after the first lines.
class StandardErrorOutput final : public LogOutput {
 public:
#ifdef _WIN32
  bool isConsole() override {
    DWORD mode = 0;
    return GetConsoleMode(handle(), &mode) != 0;
  }
  void writeText(std::u16string_view text) override {
    // Whatever the C runtime still buffers goes first, to keep the order.
    std::fflush(stderr);
    HANDLE h = handle();
    while (!text.empty()) {
      // Older consoles refuse one write past 64 KiB; a piece never ends
      // inside a surrogate pair.
      size_t n = std::min<size_t>(text.size(), 16384);
      if (n < text.size() && (text[n - 1] & 0xFC00) == 0xD800) --n;
      DWORD written = 0;
      if (!WriteConsoleW(h, reinterpret_cast<const wchar_t*>(text.data()), static_cast<DWORD>(n), &written, nullptr) ||
          written == 0)
        return;
      text.remove_prefix(written);
    }
  }
#else
  // A Linux terminal takes UTF-8 bytes: text is never asked for.
  bool isConsole() override { return false; }
  void writeText(std::u16string_view) override {}
#endif
  void writeBytes(std::string_view bytes) override {
    std::fwrite(bytes.data(), 1, bytes.size(), stderr);
    std::fflush(stderr);
  }

 private:
#ifdef _WIN32
  static HANDLE handle() { return GetStdHandle(STD_ERROR_HANDLE); }
#endif
};

}  // namespace

void writeLogLine(LogOutput& out, std::string_view line) {
  if (out.isConsole()) {
    out.writeText(utf8ToUtf16(line));
  } else {
    out.writeBytes(line);
  }
}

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
  // Never destroyed: lines logged while the process exits still find it.
  static LogOutput& standardError = *new StandardErrorOutput;
  std::lock_guard<std::mutex> lk(logMu);
  writeLogLine(standardError, line);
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
