#include "platform/tray.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "agent/tray.h"
#include "base/sync.h"

namespace platform {
namespace {

using namespace std::chrono_literals;

HWND trayWindow() { return FindWindowW(L"LumesdaleTray", L"Lumesdale"); }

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
  for (int i = 0; i < 500 && !popup; ++i) {
    popup = FindWindowW(L"#32768", nullptr);
    if (!popup) std::this_thread::sleep_for(10ms);
  }
  ASSERT_NE(popup, nullptr) << "no popup menu";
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
