/*
 * Asks a yes/no question through a zenity child process and blocks the caller until it exits;
 * every failure gives false, the same as No.
 */
#include "platform/question.h"

#include <sys/wait.h>

#include <cerrno>

#include "platform/linux/program_path_linux.h"
#include "platform/linux/zenity_linux.h"

namespace platform {

bool askYesNo(const std::string& caption, const std::string& text) {
  std::optional<std::string> program = findProgram("zenity");
  if (!program || !zenity::displayReachable()) return false;
  const std::vector<std::string> args = {
      "--question", "--title=" + caption, "--text=" + text, "--no-markup", "--ok-label=Sim", "--cancel-label=Não",
  };
  Result<pid_t> pid = zenity::spawn(*program, args);
  if (!pid.ok()) return false;
  int status = 0;
  // A signal can interrupt the wait; giving up on EINTR would lose the answer and leave the child
  // unreaped.
  while (::waitpid(*pid, &status, 0) < 0) {
    if (errno != EINTR) return false;
  }
  // zenity exits 0 for the OK button only; 1 is No or a closed window.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace platform
