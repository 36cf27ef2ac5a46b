#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/sync.h"

namespace platform {

// The program's icon in the notification area, next to the clock, with a
// tooltip and a popup menu. Its loop owns the thread that runs it; every
// other operation may be called from any thread, before or while the loop
// runs (changes made before the loop only take effect once it is ready).
class Tray {
 public:
  // Names a menu entry. On Windows it is also the entry's menu command
  // (WM_COMMAND), so ids run from 1 upwards.
  using ItemId = int;
  using Clicks = base::Queue<ItemId>;

  virtual ~Tray() = default;

  // Creates the icon, calls `ready` on this thread once it exists, and runs
  // the loop until end. An error when the icon's loop cannot be set up at
  // all; `ready` is not called then. The loop can also end on its own (the
  // user's session ends).
  virtual Status run(std::function<void()> ready) = 0;
  // The icon image, from the bytes of an icon file (.ico); the image for
  // the system's small-icon size is picked from it. The same bytes again
  // change nothing.
  virtual void setIcon(std::string_view iconFile) = 0;
  // Shown when the pointer rests on the icon; cut to what the system takes
  // (127 UTF-16 units on Windows). Only a changed text reaches the system,
  // and without the image: the image is sent when the icon is added (also
  // again after the shell restarts) and when it changes, as the shell
  // repaints the icon each time it gets one.
  virtual void setTooltip(const std::string& text) = 0;
  // Appends a menu entry; each click on it offers its id to `clicks` (a
  // full queue drops the click). Several entries may share one queue, so
  // that one task can wait for all of them.
  virtual ItemId addItem(const std::string& title, std::shared_ptr<Clicks> clicks) = 0;
  virtual void addSeparator() = 0;
  // Leaves the entry out of the menu from now on.
  virtual void hideItem(ItemId item) = 0;
  // Removes the icon and ends the loop. Any number of times, from any
  // thread, also before run or after the loop has ended.
  virtual void end() = 0;
};

// Windows: a Shell_NotifyIconW icon owned by a hidden window of the loop's
// thread. Linux: nullptr, this build has no tray icon; the agent's run then
// waits for its quit signal on its own.
std::unique_ptr<Tray> makeTray();

}  // namespace platform
