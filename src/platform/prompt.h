#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "base/error.h"
#include "base/sync.h"

namespace platform {

enum class PromptAnswer {
  kAllow,    // the user chose OK
  kDeny,     // the user chose Cancel or closed the box
  kTimeout,  // nobody answered within the prompt's time-out
  kClosed,   // close() took the box away before the user answered
};

struct PromptRequest {
  std::string caption;  // window title; the box is found again by it
  std::string text;     // UTF-8 body; line feeds break lines
  base::Duration timeout = std::chrono::seconds(30);
  // Button labels, where the platform lets the caller name them (zenity).
  // The Windows box names its buttons in the system's own language.
  std::string okLabel;
  std::string cancelLabel;
};

// One open yes/no question on the local desktop. Every prompt keeps its own
// window, so closing one never touches another that shares its caption.
class ApprovalPrompt {
 public:
  // Closes the box if it is still open and waits until it is gone.
  virtual ~ApprovalPrompt() = default;
  // Blocks until the box has gone away, then gives how: answered, timed
  // out or closed. Any thread, any number of times (later calls repeat the
  // answer). An error means the box could not be shown or ended in a way
  // that is no answer; callers treat that as no answer from the prompt.
  virtual Result<PromptAnswer> wait() = 0;
  // Asks the box to go away, as Cancel; wait() then gives kClosed (or the
  // user's answer, if it came first). Never blocks; any thread; idempotent.
  virtual void close() = 0;
};

class Prompter {
 public:
  virtual ~Prompter() = default;
  // Shows the question, brought to the front of the desktop, and returns at
  // once. The box is OK/Cancel with Cancel as the default button. Fails
  // with "não disponível nesta plataforma" where no box can be shown.
  virtual Result<std::unique_ptr<ApprovalPrompt>> open(const PromptRequest& request) = 0;
};

// Windows: MessageBoxTimeoutW on a thread of its own. Linux: zenity
// --question, when zenity is on PATH and a display is reachable.
std::unique_ptr<Prompter> makePrompter();

}  // namespace platform
