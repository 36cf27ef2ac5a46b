#pragma once

#include <memory>
#include <string_view>

namespace platform {

enum class NoticeKind { kInformation, kError };

// A plain notice box with one OK button. May be used from any thread.
class Notifier {
 public:
  virtual ~Notifier() = default;
  // Shows `text` (UTF-8; line feeds break lines) under `caption` and blocks
  // until the user dismisses it. There is nothing to report back: where no
  // box can be shown, the text goes to standard error instead.
  virtual void show(std::string_view caption, std::string_view text, NoticeKind kind) = 0;
};

// Windows: MessageBoxW. Linux: zenity (found on PATH) when a display is
// reachable, else standard error.
std::unique_ptr<Notifier> makeNotifier();

}  // namespace platform
