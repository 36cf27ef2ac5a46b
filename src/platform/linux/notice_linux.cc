/*
 * Shows a notice in a zenity dialog and returns once that process has ended, or writes it to
 * standard error when zenity is not found, no display is reachable or the spawn fails.
 */
#include "platform/notice.h"

#include <sys/wait.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "platform/linux/program_path_linux.h"
#include "platform/linux/zenity_linux.h"

namespace platform {
namespace {

void toStandardError(std::string_view caption, std::string_view text) {
  std::string line;
  line.append(caption).append(": ").append(text).append("\n");
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

class NotifierLinux final : public Notifier {
 public:
  void show(std::string_view caption, std::string_view text, NoticeKind kind) override {
    std::optional<std::string> program = findProgram("zenity");
    if (!program || !zenity::displayReachable()) return toStandardError(caption, text);
    // Caption and text are each joined to their option, so one that starts with a dash is not
    // taken for an option itself.
    std::vector<std::string> args = {
        kind == NoticeKind::kError ? "--error" : "--info",
        "--title=" + std::string(caption),
        "--text=" + std::string(text),
        "--no-markup",
    };
    Result<pid_t> pid = zenity::spawn(*program, args);
    if (!pid.ok()) return toStandardError(caption, text);
    int status = 0;
    // Collects the child so that no zombie stays; a signal only restarts the wait.
    while (::waitpid(*pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
};

}  // namespace

std::unique_ptr<Notifier> makeNotifier() { return std::make_unique<NotifierLinux>(); }

}  // namespace platform
