#include "platform/prompt.h"

#include <windows.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "base/log.h"
#include "base/utf8.h"

namespace platform {
namespace {

using namespace std::chrono_literals;

// Not declared by the mingw headers, though user32 has exported it since
// Windows XP.
using MessageBoxTimeoutFn = int(WINAPI*)(HWND, LPCWSTR, LPCWSTR, UINT, WORD, DWORD);

// MB_OKCANCEL | MB_ICONQUESTION | MB_DEFBUTTON2 | MB_SYSTEMMODAL |
// MB_SETFOREGROUND | MB_TOPMOST: Cancel is the default, so a stray Enter
// never lets anybody in.
constexpr UINT kApprovalStyle = 0x51121;
constexpr int kMbTimedOut = 32000;  // what MessageBoxTimeoutW returns on its own time-out
// The box may not exist yet when we start looking: 20 looks, 100 ms apart.
constexpr int kRaiseTries = 20;
constexpr base::Duration kRaiseStep = 100ms;
constexpr UINT kRaiseFlags = 0x43;  // SWP_NOSIZE | SWP_NOMOVE | SWP_SHOWWINDOW
constexpr BYTE kVkMenu = 0x12;      // Alt
// A Cancel that was posted but not yet taken is posted again this often.
constexpr base::Duration kRepost = 1s;

MessageBoxTimeoutFn messageBoxTimeout() {
  static const MessageBoxTimeoutFn fn = []() -> MessageBoxTimeoutFn {
    HMODULE user32 = GetModuleHandleW(L"user32.dll");
    if (user32 == nullptr) user32 = LoadLibraryExW(L"user32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (user32 == nullptr) return nullptr;
    FARPROC proc = GetProcAddress(user32, "MessageBoxTimeoutW");
    if (proc == nullptr) return nullptr;
    return reinterpret_cast<MessageBoxTimeoutFn>(reinterpret_cast<void (*)()>(proc));
  }();
  return fn;
}

struct FindBox {
  const std::wstring* caption;
  HWND found = nullptr;
};

BOOL CALLBACK matchCaption(HWND h, LPARAM param) {
  auto* find = reinterpret_cast<FindBox*>(param);
  int len = GetWindowTextLengthW(h);
  if (len != static_cast<int>(find->caption->size())) return TRUE;
  std::wstring title(static_cast<size_t>(len) + 1, L'\0');
  int got = GetWindowTextW(h, title.data(), len + 1);
  title.resize(got > 0 ? static_cast<size_t>(got) : 0);
  if (title != *find->caption) return TRUE;
  find->found = h;
  return FALSE;
}

// Only the windows of the prompt's own thread are searched: another box
// under the same caption (a newer request's) is never mistaken for ours.
HWND findOwnBox(DWORD thread, const std::wstring& caption) {
  FindBox find{&caption};
  EnumThreadWindows(thread, matchCaption, reinterpret_cast<LPARAM>(&find));
  return find.found;
}

// A system-modal box can still open behind the window that has the focus;
// the Alt tap lets this process take the foreground.
void raise(HWND box) {
  keybd_event(kVkMenu, 0, 0, 0);
  keybd_event(kVkMenu, 0, KEYEVENTF_KEYUP, 0);
  SetWindowPos(box, HWND_TOPMOST, 0, 0, 0, 0, kRaiseFlags);
  SetForegroundWindow(box);
  FlashWindow(box, TRUE);
}

// The box runs on a thread of its own; a second thread raises it and, on
// close() or at the time-out, cancels it by its handle. The prompt enforces
// its time-out itself because Wine ignores MessageBoxTimeoutW's.
class ApprovalPromptWin final : public ApprovalPrompt {
 public:
  ApprovalPromptWin(MessageBoxTimeoutFn fn, const PromptRequest& r)
      : fn_(fn),
        caption_(base::widen(r.caption)),
        text_(base::widen(r.text)),
        timeout_(r.timeout),
        deadline_(base::Clock::now() + r.timeout),
        threadKnown_(base::makeSignal()),
        closeAsked_(base::makeSignal()),
        done_(base::makeSignal()) {
    box_ = std::thread([this] { runBox(); });
    watcher_ = std::thread([this] { watch(); });
  }
  ~ApprovalPromptWin() override {
    close();
    box_.join();
    watcher_.join();
  }

  Result<PromptAnswer> wait() override {
    done_->wait();
    std::lock_guard lock(mu_);
    switch (result_) {
      case 0:
        return Error("não foi possível mostrar o pedido de acesso");
      case IDOK:
        return PromptAnswer::kAllow;
      case kMbTimedOut:
        return PromptAnswer::kTimeout;
      case IDCANCEL:
        if (cancelledAtTimeout_) return PromptAnswer::kTimeout;
        if (cancelledByClose_) return PromptAnswer::kClosed;
        return PromptAnswer::kDeny;
      default:
        return PromptAnswer::kDeny;
    }
  }

  void close() override { closeAsked_->close(); }

 private:
  void runBox() {
    thread_.store(GetCurrentThreadId());
    threadKnown_->close();
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(timeout_).count();
    DWORD limit = ms <= 0 ? 1 : ms >= 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<DWORD>(ms);
    int result = fn_(nullptr, text_.c_str(), caption_.c_str(), kApprovalStyle, 0, limit);
    if (result == 0) base::logf("MessageBoxTimeoutW: erro %lu", GetLastError());
    {
      std::lock_guard lock(mu_);
      result_ = result;
    }
    done_->close();
  }

  void watch() {
    threadKnown_->wait();
    const DWORD thread = thread_.load();
    HWND box = nullptr;
    for (int i = 0; i < kRaiseTries && box == nullptr; ++i) {
      if (base::waitAny({done_.get(), closeAsked_.get()}, base::Clock::now() + kRaiseStep) >= 0) break;
      box = findOwnBox(thread, caption_);
      if (box != nullptr) raise(box);
    }
    int woke = base::waitAny({done_.get(), closeAsked_.get()}, deadline_);
    if (done_->closed()) return;
    {
      std::lock_guard lock(mu_);
      if (woke < 0) {
        cancelledAtTimeout_ = true;
      } else {
        cancelledByClose_ = true;
      }
    }
    // Cancel until the box is gone. It may not have appeared yet; it ends
    // the moment it takes the posted Cancel.
    base::TimePoint nextPost{};
    while (!done_->closed()) {
      if (box == nullptr) box = findOwnBox(thread, caption_);
      if (box != nullptr && base::Clock::now() >= nextPost) {
        // The Alt tap of raise() can leave the box in menu mode, where it
        // never acts on a posted Cancel (seen under Wine): end that first.
        PostMessageW(box, WM_CANCELMODE, 0, 0);
        PostMessageW(box, WM_COMMAND, IDCANCEL, 0);
        nextPost = base::Clock::now() + kRepost;
      }
      done_->waitFor(kRaiseStep);
    }
  }

  const MessageBoxTimeoutFn fn_;
  const std::wstring caption_;
  const std::wstring text_;
  const base::Duration timeout_;
  const base::TimePoint deadline_;
  std::atomic<DWORD> thread_{0};
  base::SignalPtr threadKnown_;
  base::SignalPtr closeAsked_;
  base::SignalPtr done_;
  std::mutex mu_;
  int result_ = 0;                   // guarded by mu_
  bool cancelledByClose_ = false;    // guarded by mu_
  bool cancelledAtTimeout_ = false;  // guarded by mu_
  std::thread box_;
  std::thread watcher_;
};

class PrompterWin final : public Prompter {
 public:
  Result<std::unique_ptr<ApprovalPrompt>> open(const PromptRequest& request) override {
    MessageBoxTimeoutFn fn = messageBoxTimeout();
    if (fn == nullptr) return Error("não disponível nesta plataforma");
    return std::unique_ptr<ApprovalPrompt>(std::make_unique<ApprovalPromptWin>(fn, request));
  }
};

}  // namespace

std::unique_ptr<Prompter> makePrompter() { return std::make_unique<PrompterWin>(); }

}  // namespace platform
