#include "platform/win/tray_win.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "agent/agent.h"
#include "agent/panel/tray.h"
#include "base/sync.h"
#include "base/utf8.h"
#include "support/eventually.h"

namespace platform {
namespace {

using namespace std::chrono_literals;

HWND trayWindow() { return FindWindowW(L"LumesdaleTray", L"Lumesdale"); }

using testsupport::eventually;

// Stands in for the shell: records each call as "<message> <flags> <tip>",
// e.g. "NIM_MODIFY NIF_TIP Lumesdale" (the tip only when NIF_TIP is set),
// and answers yes unless told to refuse the next change.
class ShellRecorder {
 public:
  ShellNotify notify() {
    return [this](DWORD message, const NOTIFYICONDATAW& data) { return record(message, data); };
  }
  std::vector<std::string> calls() const {
    std::lock_guard lk(mu_);
    return calls_;
  }
  bool waitCalls(size_t n) const {
    return eventually([&] { return calls().size() >= n; });
  }
  // The shell lost the icon: the next NIM_MODIFY fails.
  void refuseNextModify() {
    std::lock_guard lk(mu_);
    refuseModify_ = true;
  }

 private:
  BOOL record(DWORD message, const NOTIFYICONDATAW& d) {
    std::string call = message == NIM_ADD ? "NIM_ADD" : message == NIM_MODIFY ? "NIM_MODIFY"
                       : message == NIM_DELETE ? "NIM_DELETE" : "NIM_" + std::to_string(message);
    std::vector<std::string> flags;
    if (d.uFlags & NIF_MESSAGE) flags.push_back("NIF_MESSAGE");
    if (d.uFlags & NIF_ICON) flags.push_back(d.hIcon ? "NIF_ICON" : "NIF_ICON(null)");
    if (d.uFlags & NIF_TIP) flags.push_back("NIF_TIP");
    for (size_t i = 0; i < flags.size(); ++i) call += (i == 0 ? " " : "|") + flags[i];
    if (d.uFlags & NIF_TIP) call += " " + base::narrow(d.szTip);
    std::lock_guard lk(mu_);
    calls_.push_back(call);
    if (message == NIM_MODIFY && refuseModify_) {
      refuseModify_ = false;
      return FALSE;
    }
    return TRUE;
  }

  mutable std::mutex mu_;
  std::vector<std::string> calls_;
  bool refuseModify_ = false;
};

const std::string kAdd = "NIM_ADD NIF_MESSAGE|NIF_ICON|NIF_TIP ";
const std::string kTip = "NIM_MODIFY NIF_TIP ";

void postTaskbarCreated() { PostMessageW(trayWindow(), RegisterWindowMessageW(L"TaskbarCreated"), 0, 0); }

// What reaches the shell: the whole icon when it is added, then only a
// tooltip that changed, without the image (every image repaints the icon);
// the whole icon again when the shell restarts or has lost it.
TEST(TrayWin, OnlyChangesReachTheShellAndTheImageOnlyWithTheAddition) {
  ShellRecorder shell;
  std::unique_ptr<Tray> tray = makeTray(shell.notify());
  base::SignalPtr ready = base::makeSignal();
  std::thread loop([&] {
    (void)tray->run([&] {
      tray->setIcon(agent::trayIcon());
      tray->setTooltip("Lumesdale");
      ready->close();
    });
  });
  ASSERT_TRUE(ready->waitFor(10s));
  ASSERT_TRUE(shell.waitCalls(1));
  for (int i = 0; i < 10; ++i) {
    tray->setTooltip("Lumesdale");
    tray->setIcon(agent::trayIcon());
  }
  tray->setTooltip("Lumesdale: pronto para conexão");
  ASSERT_TRUE(shell.waitCalls(2));
  // The window handles its messages in order, so once the shell has heard
  // of its restart every earlier change has been dealt with.
  postTaskbarCreated();
  ASSERT_TRUE(shell.waitCalls(3));
  shell.refuseNextModify();
  tray->setTooltip("Lumesdale: pedido de acesso");
  ASSERT_TRUE(shell.waitCalls(5));
  tray->end();
  loop.join();
  EXPECT_EQ(shell.calls(), (std::vector<std::string>{
                               kAdd + "Lumesdale",
                               kTip + "Lumesdale: pronto para conexão",
                               kAdd + "Lumesdale: pronto para conexão",
                               kTip + "Lumesdale: pedido de acesso",
                               kAdd + "Lumesdale: pedido de acesso",
                               "NIM_DELETE",
                           }));
}

// The agent's tray over the real window: ten ticks of an unchanged state
// reach the shell not at all, a new state as one change of the tooltip.
TEST(TrayWin, TheAgentsTicksReachTheShellOnlyWhenTheStateChanges) {
  ShellRecorder shell;
  std::unique_ptr<Tray> tray = makeTray(shell.notify());
  // Every tick reads the status, which asks whether this is the installed
  // copy: counting the question counts the ticks.
  auto reads = std::make_shared<std::atomic<int>>(0);
  agent::AgentConfig config;
  config.runningInstalled = [reads] {
    ++*reads;
    return false;
  };
  agent::Agent a(std::move(config), platform::Facilities{});
  std::thread ui([&] { agent::runUi(a, "http://127.0.0.1:47823/#k=abc", tray.get(), 1ms); });
  // Ten whole ticks from now (the eleventh read may still be on its way),
  // then the shell's restart: the whole icon comes after whatever those
  // ticks sent.
  auto tenTicksThenRestart = [&] {
    const int from = *reads;
    if (!eventually([&] { return *reads >= from + 11; })) return false;
    const size_t n = shell.calls().size();
    postTaskbarCreated();
    return shell.waitCalls(n + 1);
  };
  auto tipShown = [&](const std::string& tip) {
    return eventually([&] {
      std::vector<std::string> c = shell.calls();
      return !c.empty() && c.back().ends_with(" " + tip);
    });
  };

  ASSERT_TRUE(tipShown("Lumesdale: acesso desligado"));
  std::vector<std::string> before = shell.calls();
  ASSERT_FALSE(before.empty());
  EXPECT_EQ(before.front().rfind(kAdd, 0), 0u) << before.front();
  for (size_t i = 1; i < before.size(); ++i) EXPECT_EQ(before[i].rfind(kTip, 0), 0u) << before[i];
  ASSERT_TRUE(tenTicksThenRestart());
  std::vector<std::string> expected = before;
  expected.push_back(kAdd + "Lumesdale: acesso desligado");
  EXPECT_EQ(shell.calls(), expected) << "ten ticks of an unchanged state";

  {
    std::lock_guard lk(a.mu);
    a.state = agent::State::kReady;
  }
  ASSERT_TRUE(tipShown("Lumesdale: pronto para conexão"));
  ASSERT_TRUE(tenTicksThenRestart());
  expected.push_back(kTip + "Lumesdale: pronto para conexão");
  expected.push_back(kAdd + "Lumesdale: pronto para conexão");
  EXPECT_EQ(shell.calls(), expected) << "a new state";

  a.raiseQuit();
  ui.join();
  EXPECT_EQ(shell.calls().back(), "NIM_DELETE");
}

// The real icon on a loop thread, with the agent's menu: open, separator,
// close (hidden).
TEST(TrayWin, MenuCommandsBecomeClicksAndEndClosesTheLoop) {
  std::unique_ptr<Tray> tray = makeTray();
  ASSERT_NE(tray, nullptr);
  auto clicks = std::make_shared<Tray::Clicks>(8);
  base::SignalPtr ready = base::makeSignal();
  Tray::ItemId open = 0, close = 0;
  Status result = base::Error("não terminou");
  std::thread loop([&] {
    result = tray->run([&] {
      tray->setIcon(agent::trayIcon());
      tray->setTooltip("Lumesdale");
      open = tray->addItem("Abrir Lumesdale", clicks);
      tray->addSeparator();
      close = tray->addItem("Fechar", clicks);
      tray->hideItem(close);
      ready->close();
    });
  });
  ASSERT_TRUE(ready->waitFor(10s));
  HWND hwnd = trayWindow();
  ASSERT_NE(hwnd, nullptr) << "the tray's window exists while the loop runs";

  // From another thread, as the agent's watch task does.
  tray->setTooltip("Lumesdale: pronto para conexão");
  // The shell restarting: the icon is added again.
  PostMessageW(hwnd, RegisterWindowMessageW(L"TaskbarCreated"), 0, 0);
  // The hidden item and the separator give no clicks; the window handles
  // its messages in order, so the open item's click comes first.
  PostMessageW(hwnd, WM_COMMAND, static_cast<WPARAM>(close), 0);
  PostMessageW(hwnd, WM_COMMAND, static_cast<WPARAM>(open + 1), 0);
  PostMessageW(hwnd, WM_COMMAND, static_cast<WPARAM>(open), 0);
  std::optional<Tray::ItemId> click = clicks->receive({}, base::Clock::now() + 10s);
  ASSERT_TRUE(click.has_value());
  EXPECT_EQ(*click, open);
  EXPECT_EQ(clicks->size(), 0u);

  tray->end();
  loop.join();
  EXPECT_TRUE(result.ok()) << result.error().message();
  EXPECT_EQ(trayWindow(), nullptr) << "the window goes with the loop";
  tray->end();  // after the loop: nothing
}

// A click on the icon opens the menu: the visible entries in order, and
// picking one with the keyboard gives its click.
TEST(TrayWin, TheIconOpensTheMenuOfTheVisibleItems) {
  std::unique_ptr<Tray> tray = makeTray();
  auto clicks = std::make_shared<Tray::Clicks>(8);
  base::SignalPtr ready = base::makeSignal();
  Tray::ItemId close = 0;
  std::thread loop([&] {
    (void)tray->run([&] {
      tray->setIcon(agent::trayIcon());
      (void)tray->addItem("Abrir Lumesdale", clicks);
      tray->addSeparator();
      (void)tray->addItem("Escondido", clicks);
      tray->hideItem(3);
      close = tray->addItem("Fechar", clicks);
      ready->close();
    });
  });
  ASSERT_TRUE(ready->waitFor(10s));
  HWND hwnd = trayWindow();
  ASSERT_NE(hwnd, nullptr);
  PostMessageW(hwnd, WM_APP + 1, 1, WM_RBUTTONUP);  // the shell's report of a right click
  HWND popup = nullptr;
  ASSERT_TRUE(eventually([&] { return (popup = FindWindowW(L"#32768", nullptr)) != nullptr; })) << "no popup menu";
  HMENU menu = reinterpret_cast<HMENU>(SendMessageW(popup, MN_GETHMENU, 0, 0));
  ASSERT_NE(menu, nullptr);
  std::vector<std::wstring> entries;
  for (int i = 0; i < GetMenuItemCount(menu); ++i) {
    wchar_t text[64] = L"";
    GetMenuStringW(menu, static_cast<UINT>(i), text, 64, MF_BYPOSITION);
    entries.push_back((GetMenuState(menu, static_cast<UINT>(i), MF_BYPOSITION) & MF_SEPARATOR) ? L"-" : text);
  }
  EXPECT_EQ(entries, (std::vector<std::wstring>{L"Abrir Lumesdale", L"-", L"Fechar"}));
  // Down selects the first entry, the next skips the separator.
  for (WPARAM key : {VK_DOWN, VK_DOWN, VK_RETURN}) {
    PostMessageW(popup, WM_KEYDOWN, key, 0);
    PostMessageW(popup, WM_KEYUP, key, 0);
  }
  std::optional<Tray::ItemId> click = clicks->receive({}, base::Clock::now() + 10s);
  tray->end();
  loop.join();
  ASSERT_TRUE(click.has_value());
  EXPECT_EQ(*click, close);
}

// The installed copy's menu: its close item hidden, the separator before
// it goes too.
TEST(TrayWin, AHiddenLastItemTakesItsSeparatorAlong) {
  std::unique_ptr<Tray> tray = makeTray();
  auto clicks = std::make_shared<Tray::Clicks>(8);
  base::SignalPtr ready = base::makeSignal();
  std::thread loop([&] {
    (void)tray->run([&] {
      tray->setIcon(agent::trayIcon());
      (void)tray->addItem("Abrir Lumesdale", clicks);
      tray->addSeparator();
      tray->hideItem(tray->addItem("Fechar", clicks));
      ready->close();
    });
  });
  ASSERT_TRUE(ready->waitFor(10s));
  HWND hwnd = trayWindow();
  ASSERT_NE(hwnd, nullptr);
  PostMessageW(hwnd, WM_APP + 1, 1, WM_RBUTTONUP);
  HWND popup = nullptr;
  ASSERT_TRUE(eventually([&] { return (popup = FindWindowW(L"#32768", nullptr)) != nullptr; })) << "no popup menu";
  HMENU menu = reinterpret_cast<HMENU>(SendMessageW(popup, MN_GETHMENU, 0, 0));
  ASSERT_NE(menu, nullptr);
  std::vector<std::wstring> entries;
  for (int i = 0; i < GetMenuItemCount(menu); ++i) {
    wchar_t text[64] = L"";
    GetMenuStringW(menu, static_cast<UINT>(i), text, 64, MF_BYPOSITION);
    entries.push_back((GetMenuState(menu, static_cast<UINT>(i), MF_BYPOSITION) & MF_SEPARATOR) ? L"-" : text);
  }
  EXPECT_EQ(entries, (std::vector<std::wstring>{L"Abrir Lumesdale"}));
  PostMessageW(popup, WM_KEYDOWN, VK_ESCAPE, 0);
  PostMessageW(popup, WM_KEYUP, VK_ESCAPE, 0);
  tray->end();
  loop.join();
}

TEST(TrayWin, EndBeforeTheLoopLeavesNothingToRun) {
  std::unique_ptr<Tray> tray = makeTray();
  tray->end();
  bool called = false;
  Status s = tray->run([&] { called = true; });
  EXPECT_TRUE(s.ok());
  EXPECT_FALSE(called);
  EXPECT_EQ(trayWindow(), nullptr);
}

}  // namespace
}  // namespace platform
