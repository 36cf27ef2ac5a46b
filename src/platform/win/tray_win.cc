#include "platform/win/tray_win.h"

#include <algorithm>
#include <iterator>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "base/log.h"
#include "base/utf8.h"
#include "platform/icon_file.h"
#include "platform/win/system_message_win.h"

namespace platform {
namespace {

constexpr wchar_t kWindowClass[] = L"LumesdaleTray";
constexpr UINT kIconId = 1;
// Messages of our own to the tray window: the shell's notifications about
// the icon, a change of icon or tooltip to apply, and the end of the loop.
constexpr UINT kIconMessage = WM_APP + 1;
constexpr UINT kApplyMessage = WM_APP + 2;
constexpr UINT kEndMessage = WM_APP + 3;

// The icon file's images in the layout of an icon group resource (the
// directory LookupIconIdFromDirectoryEx reads): the same entries, with the
// image's position in the list plus one in place of its file offset.
std::string groupDirectory(const std::vector<IconImage>& images) {
  std::string dir;
  auto put = [&dir](uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) dir.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  };
  put(0, 2);
  put(1, 2);
  put(static_cast<uint32_t>(images.size()), 2);
  for (size_t i = 0; i < images.size(); ++i) {
    const IconImage& img = images[i];
    put(img.width >= 256 ? 0 : static_cast<uint32_t>(img.width), 1);
    put(img.height >= 256 ? 0 : static_cast<uint32_t>(img.height), 1);
    put(static_cast<uint32_t>(img.colorCount), 1);
    put(0, 1);
    put(static_cast<uint32_t>(img.planes), 2);
    put(static_cast<uint32_t>(img.bitCount), 2);
    put(static_cast<uint32_t>(img.bytes.size()), 4);
    put(static_cast<uint32_t>(i + 1), 2);
  }
  return dir;
}

// The image of the icon file that suits the small-icon size, as an icon.
Result<HICON> iconFromFile(std::string_view file) {
  Result<std::vector<IconImage>> images = readIconFile(file);
  if (!images.ok()) return images.error();
  const int cx = GetSystemMetrics(SM_CXSMICON);
  const int cy = GetSystemMetrics(SM_CYSMICON);
  std::string dir = groupDirectory(*images);
  const int id = LookupIconIdFromDirectoryEx(reinterpret_cast<BYTE*>(dir.data()), TRUE, cx, cy, LR_DEFAULTCOLOR);
  if (id < 1 || static_cast<size_t>(id) > images->size()) return Error("nenhuma imagem do ícone serve");
  std::string bits(images->at(static_cast<size_t>(id) - 1).bytes);
  HICON icon = CreateIconFromResourceEx(reinterpret_cast<BYTE*>(bits.data()), static_cast<DWORD>(bits.size()), TRUE,
                                        0x00030000, cx, cy, LR_DEFAULTCOLOR);
  if (!icon) return Error("imagem do ícone: " + systemMessage(GetLastError()));
  return icon;
}

class TrayWin final : public Tray {
 public:
  explicit TrayWin(ShellNotify notify) : notify_(std::move(notify)) {}
  ~TrayWin() override {
    if (icon_) DestroyIcon(icon_);
  }

  Status run(std::function<void()> ready) override {
    HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = &TrayWin::windowProc;
    wc.hInstance = instance;
    wc.lpszClassName = kWindowClass;
    // A second tray in one process (tests) finds the class registered.
    if (!RegisterClassExW(&wc) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
      return Error("registrar janela: " + systemMessage(GetLastError()));
    taskbarCreated_ = RegisterWindowMessageW(L"TaskbarCreated");
    // A hidden top-level window rather than a message-only one: only
    // top-level windows hear "TaskbarCreated" when the shell restarts.
    HWND hwnd = CreateWindowExW(0, kWindowClass, L"Lumesdale", WS_OVERLAPPED, 0, 0, 0, 0, nullptr, nullptr, instance,
                                this);
    if (!hwnd) return Error("criar janela: " + systemMessage(GetLastError()));
    {
      std::lock_guard lk(mu_);
      if (ended_) {
        loopOver_ = true;  // no loop to tell
        DestroyWindow(hwnd);
        return Status::Ok();
      }
      hwnd_ = hwnd;
    }
    ready();
    {
      std::lock_guard lk(mu_);
      postLocked(kApplyMessage);
    }
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    {
      std::lock_guard lk(mu_);
      hwnd_ = nullptr;
    }
    // A loop ended by someone else's WM_QUIT leaves the window and the
    // icon behind; they go now, without posting another quit.
    if (IsWindow(hwnd)) {
      loopOver_ = true;
      DestroyWindow(hwnd);
    }
    return Status::Ok();
  }

  void setIcon(std::string_view iconFile) override {
    std::lock_guard lk(mu_);
    if (iconFile == iconFile_) return;
    iconFile_ = std::string(iconFile);
    iconChanged_ = true;
    postLocked(kApplyMessage);
  }

  void setTooltip(const std::string& text) override {
    std::wstring tip = base::widen(text);
    std::lock_guard lk(mu_);
    if (tip == tip_) return;
    tip_ = std::move(tip);
    postLocked(kApplyMessage);
  }

  ItemId addItem(const std::string& title, std::shared_ptr<Clicks> clicks) override {
    std::lock_guard lk(mu_);
    const ItemId id = static_cast<ItemId>(items_.size()) + 1;
    items_.push_back(Item{id, base::widen(title), std::move(clicks), false, false});
    return id;
  }

  void addSeparator() override {
    std::lock_guard lk(mu_);
    items_.push_back(Item{static_cast<ItemId>(items_.size()) + 1, L"", nullptr, true, false});
  }

  void hideItem(ItemId item) override {
    std::lock_guard lk(mu_);
    if (item >= 1 && static_cast<size_t>(item) <= items_.size()) items_[static_cast<size_t>(item) - 1].hidden = true;
  }

  void end() override {
    std::lock_guard lk(mu_);
    ended_ = true;
    postLocked(kEndMessage);
  }

 private:
  struct Item {
    ItemId id;
    std::wstring title;
    std::shared_ptr<Clicks> clicks;
    bool separator;
    bool hidden;
  };

  static LRESULT CALLBACK windowProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_NCCREATE) {
      auto* create = reinterpret_cast<CREATESTRUCTW*>(lp);
      SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    auto* self = reinterpret_cast<TrayWin*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (!self) return DefWindowProcW(hwnd, msg, wp, lp);
    return self->handle(hwnd, msg, wp, lp);
  }

  // Runs on the loop's thread only; so do icon_ and added_.
  LRESULT handle(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    switch (msg) {
      case kApplyMessage:
        apply(hwnd);
        return 0;
      case kIconMessage:
        if (lp == WM_LBUTTONUP || lp == WM_RBUTTONUP || lp == WM_CONTEXTMENU) showMenu(hwnd);
        return 0;
      case WM_COMMAND:
        if (HIWORD(wp) == 0) clicked(static_cast<ItemId>(LOWORD(wp)));
        return 0;
      case kEndMessage:
        DestroyWindow(hwnd);
        return 0;
      case WM_DESTROY:
        if (added_) {
          notify_(NIM_DELETE, data(hwnd, 0, L""));
          added_ = false;
        }
        if (!loopOver_) PostQuitMessage(0);
        return 0;
      default:
        // The shell (re)started and has forgotten every icon.
        if (msg == taskbarCreated_ && taskbarCreated_ != 0) {
          added_ = false;
          apply(hwnd);
          return 0;
        }
        return DefWindowProcW(hwnd, msg, wp, lp);
    }
  }

  NOTIFYICONDATAW data(HWND hwnd, UINT flags, const std::wstring& tip) const {
    NOTIFYICONDATAW nid{};
    nid.cbSize = sizeof nid;
    nid.hWnd = hwnd;
    nid.uID = kIconId;
    nid.uFlags = flags;
    nid.uCallbackMessage = kIconMessage;
    nid.hIcon = icon_;
    const size_t n = std::min(tip.size(), std::size(nid.szTip) - 1);
    tip.copy(nid.szTip, n);
    nid.szTip[n] = L'\0';
    return nid;
  }

  // Brings the shell's icon up to date with the latest icon and tooltip:
  // the whole icon when the shell does not have it, else only what
  // changed. The shell repaints the icon whenever a call carries its image
  // (on an idle desktop, a changed frame for the viewer), so the image
  // goes only with an addition or a new image.
  void apply(HWND hwnd) {
    std::string iconFile;
    bool iconChanged = false;
    std::wstring tip;
    {
      std::lock_guard lk(mu_);
      std::swap(iconChanged, iconChanged_);
      if (iconChanged) iconFile = iconFile_;
      tip = tip_;
    }
    bool newIcon = false;
    if (iconChanged) {
      Result<HICON> icon = iconFromFile(iconFile);
      if (icon.ok()) {
        if (icon_) DestroyIcon(icon_);
        icon_ = *icon;
        newIcon = true;
      } else {
        reportOnce("bandeja: " + icon.error().message());
      }
    }
    if (added_) {
      const UINT flags = (tip != shownTip_ ? NIF_TIP : 0) | (newIcon ? NIF_ICON : 0);
      if (flags == 0) return;
      if (notify_(NIM_MODIFY, data(hwnd, flags, tip))) {
        shownTip_ = tip;
        return;
      }
      // A failed change may mean the shell lost the icon: add it again.
    }
    add(hwnd, tip);
  }

  void add(HWND hwnd, const std::wstring& tip) {
    const NOTIFYICONDATAW nid = data(hwnd, NIF_MESSAGE | NIF_TIP | (icon_ ? NIF_ICON : 0), tip);
    // A "TaskbarCreated" from a shell that still knows the icon refuses the
    // addition, while a change works.
    added_ = notify_(NIM_ADD, nid) || notify_(NIM_MODIFY, nid);
    if (added_) {
      shownTip_ = tip;
      return;
    }
    // Early in a logon the taskbar may not exist yet; its "TaskbarCreated"
    // brings the icon in later.
    reportOnce("bandeja: o ícone não entrou na área de notificação");
  }

  void showMenu(HWND hwnd) {
    HMENU menu = CreatePopupMenu();
    if (!menu) return;
    {
      std::lock_guard lk(mu_);
      // A separator only between two shown entries: hiding the entry after
      // one (the installed copy's close item) must not leave it dangling.
      bool entryBefore = false;
      bool separatorWaiting = false;
      for (const Item& item : items_) {
        if (item.hidden) continue;
        if (item.separator) {
          separatorWaiting = entryBefore;
          continue;
        }
        if (separatorWaiting) AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
        separatorWaiting = false;
        AppendMenuW(menu, MF_STRING, static_cast<UINT_PTR>(item.id), item.title.c_str());
        entryBefore = true;
      }
    }
    POINT at{};
    GetCursorPos(&at);
    // Without the foreground the menu would not close when the user clicks
    // elsewhere; the empty message afterwards lets it close properly.
    SetForegroundWindow(hwnd);
    TrackPopupMenu(menu, TPM_RIGHTBUTTON | TPM_BOTTOMALIGN, at.x, at.y, 0, hwnd, nullptr);
    PostMessageW(hwnd, WM_NULL, 0, 0);
    DestroyMenu(menu);
  }

  void clicked(ItemId id) {
    std::shared_ptr<Clicks> clicks;
    {
      std::lock_guard lk(mu_);
      if (id < 1 || static_cast<size_t>(id) > items_.size()) return;
      const Item& item = items_[static_cast<size_t>(id) - 1];
      if (item.separator || item.hidden) return;
      clicks = item.clicks;
    }
    if (clicks) clicks->offer(id);
  }

  void postLocked(UINT msg) {
    if (hwnd_) PostMessageW(hwnd_, msg, 0, 0);
  }

  // One line for the first failure; a tray that keeps failing would
  // otherwise repeat it at every tooltip change.
  void reportOnce(const std::string& line) {
    if (reported_) return;
    reported_ = true;
    base::logLine(line);
  }

  std::mutex mu_;  // guards the fields up to items_
  HWND hwnd_ = nullptr;  // set while the loop runs
  bool ended_ = false;
  std::string iconFile_;
  bool iconChanged_ = false;
  std::wstring tip_;
  std::vector<Item> items_;  // the item with id n is items_[n - 1]

  const ShellNotify notify_;

  // The loop's thread only.
  UINT taskbarCreated_ = 0;
  HICON icon_ = nullptr;
  bool added_ = false;      // the shell shows our icon
  std::wstring shownTip_;  // the tooltip the shell has
  bool reported_ = false;
  bool loopOver_ = false;  // the window goes after (or without) the loop
};

}  // namespace

std::unique_ptr<Tray> makeTray(ShellNotify notify) { return std::make_unique<TrayWin>(std::move(notify)); }

std::unique_ptr<Tray> makeTray() {
  return makeTray([](DWORD message, const NOTIFYICONDATAW& data) {
    return Shell_NotifyIconW(message, const_cast<NOTIFYICONDATAW*>(&data));
  });
}

}  // namespace platform
