#include "platform/prompt.h"

#include <signal.h>
#include <sys/wait.h>

#include <cerrno>
#include <mutex>
#include <thread>

#include "base/log.h"
#include "platform/linux/program_path_linux.h"
#include "platform/linux/zenity_linux.h"

namespace platform {
namespace {

// zenity's exit codes for a question.
constexpr int kZenityOk = 0;
constexpr int kZenityCancel = 1;  // Cancel, or the window was closed
constexpr int kZenityTimeout = 5;

// One zenity --question child. A reaper thread waits for it; close() ends
// it by its PID. The child is only reaped under mu_ after it has exited, so
// a kill never reaches a PID that the system may have handed to another
// process.
class ApprovalPromptLinux final : public ApprovalPrompt {
 public:
  explicit ApprovalPromptLinux(pid_t pid) : pid_(pid), done_(base::makeSignal()) {
    reaper_ = std::thread([this] { reap(); });
  }
  ~ApprovalPromptLinux() override {
    close();
    reaper_.join();
  }

  Result<PromptAnswer> wait() override {
    done_->wait();
    std::lock_guard lock(mu_);
    if (!reaped_) return Error("falha ao esperar pela janela de aprovação");
    if (WIFEXITED(status_)) {
      switch (WEXITSTATUS(status_)) {
        case kZenityOk:
          return PromptAnswer::kAllow;
        case kZenityCancel:
          return killed_ ? PromptAnswer::kClosed : PromptAnswer::kDeny;
        case kZenityTimeout:
          return PromptAnswer::kTimeout;
        default:
          break;
      }
    } else if (WIFSIGNALED(status_) && killed_) {
      return PromptAnswer::kClosed;
    }
    return Error("a janela de aprovação terminou sem resposta");
  }

  void close() override {
    std::lock_guard lock(mu_);
    if (reaped_ || killed_) return;
    killed_ = true;
    ::kill(pid_, SIGTERM);
  }

 private:
  void reap() {
    siginfo_t info{};
    int rc;
    do {
      rc = ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT);
    } while (rc != 0 && errno == EINTR);
    {
      std::lock_guard lock(mu_);
      if (rc == 0) {
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        status_ = status;
        reaped_ = true;
      } else {
        // Somebody else reaped our child; nothing of ours to kill any more.
        base::logf("zenity: waitid: erro %d", errno);
        killed_ = true;
      }
    }
    done_->close();
  }

  const pid_t pid_;
  base::SignalPtr done_;
  std::mutex mu_;
  bool reaped_ = false;  // guarded by mu_
  bool killed_ = false;  // guarded by mu_
  int status_ = 0;       // guarded by mu_
  std::thread reaper_;
};

std::vector<std::string> questionArgs(const PromptRequest& r) {
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(r.timeout + std::chrono::milliseconds(999));
  if (secs.count() < 1) secs = std::chrono::seconds(1);
  std::vector<std::string> args = {
      "--question",
      "--title=" + r.caption,
      "--text=" + r.text,
      "--no-markup",
      "--no-wrap",
      "--default-cancel",
      "--timeout=" + std::to_string(secs.count()),
  };
  if (!r.okLabel.empty()) args.push_back("--ok-label=" + r.okLabel);
  if (!r.cancelLabel.empty()) args.push_back("--cancel-label=" + r.cancelLabel);
  return args;
}

class PrompterLinux final : public Prompter {
 public:
  Result<std::unique_ptr<ApprovalPrompt>> open(const PromptRequest& request) override {
    std::optional<std::string> program = findProgram("zenity");
    if (!program || !zenity::displayReachable()) return Error("não disponível nesta plataforma");
    Result<pid_t> pid = zenity::spawn(*program, questionArgs(request));
    if (!pid.ok()) return pid.error();
    return std::unique_ptr<ApprovalPrompt>(std::make_unique<ApprovalPromptLinux>(*pid));
  }
};

}  // namespace

std::unique_ptr<Prompter> makePrompter() { return std::make_unique<PrompterLinux>(); }

}  // namespace platform
