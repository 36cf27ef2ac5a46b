#include "platform/clipboard.h"

#include <windows.h>

#include <cstring>
#include <thread>

#include "base/utf8.h"

namespace platform {
namespace {

// Another program may hold the clipboard open for a moment: ten attempts,
// 20 ms apart, about 200 ms in all. No owner window: the task has none.
bool openClip() {
  for (int attempt = 0; attempt < 10; ++attempt) {
    if (OpenClipboard(nullptr)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// Every clipboard call of one read or write runs on the calling thread
// between OpenClipboard and CloseClipboard: the clipboard is opened for
// that thread alone.
class ClipboardWin final : public Clipboard {
 public:
  uint32_t sequence() override { return GetClipboardSequenceNumber(); }

  std::optional<std::string> read() override {
    if (!openClip()) return std::nullopt;
    HANDLE h = GetClipboardData(CF_UNICODETEXT);
    if (!h) {
      CloseClipboard();
      return std::nullopt;
    }
    const SIZE_T bytes = GlobalSize(h);
    const auto* units = static_cast<const char16_t*>(GlobalLock(h));
    if (!units) {
      CloseClipboard();
      return std::nullopt;
    }
    size_t n = static_cast<size_t>(bytes / 2);
    if (n > kClipboardLimit) n = kClipboardLimit;
    std::string text = clipboardText(std::u16string_view(units, n));
    GlobalUnlock(h);
    CloseClipboard();
    return text;
  }

  Status write(std::string_view utf8) override {
    std::u16string units = base::utf8ToUtf16(utf8);
    units.push_back(u'\0');
    const SIZE_T bytes = units.size() * sizeof(char16_t);
    HGLOBAL mem = GlobalAlloc(GMEM_MOVEABLE, bytes);
    if (!mem) return Error("sem memória");
    void* p = GlobalLock(mem);
    if (!p) {
      GlobalFree(mem);
      return Error("GlobalLock falhou");
    }
    std::memcpy(p, units.data(), bytes);
    GlobalUnlock(mem);
    if (!openClip()) {
      GlobalFree(mem);
      return Error("área de transferência ocupada");
    }
    EmptyClipboard();
    if (!SetClipboardData(CF_UNICODETEXT, mem)) {
      GlobalFree(mem);
      CloseClipboard();
      return Error("SetClipboardData falhou");
    }
    // The block belongs to the system now.
    CloseClipboard();
    return Status::Ok();
  }
};

}  // namespace

std::unique_ptr<Clipboard> makeClipboard() { return std::make_unique<ClipboardWin>(); }

}  // namespace platform
