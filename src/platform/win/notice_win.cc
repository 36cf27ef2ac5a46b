#include "platform/notice.h"

#include <windows.h>

#include "base/utf8.h"

namespace platform {
namespace {

// MB_OK | MB_SETFOREGROUND with the error or the information icon.
constexpr UINT kErrorStyle = 0x10010;
constexpr UINT kInformationStyle = 0x10040;

class NotifierWin final : public Notifier {
 public:
  void show(std::string_view caption, std::string_view text, NoticeKind kind) override {
    std::wstring wtext = base::widen(text);
    std::wstring wcaption = base::widen(caption);
    MessageBoxW(nullptr, wtext.c_str(), wcaption.c_str(),
                kind == NoticeKind::kError ? kErrorStyle : kInformationStyle);
  }
};

}  // namespace

std::unique_ptr<Notifier> makeNotifier() { return std::make_unique<NotifierWin>(); }

}  // namespace platform
