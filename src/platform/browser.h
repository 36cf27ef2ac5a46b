#pragma once

#include <memory>
#include <string>

namespace platform {

// Shows a web address to the local user. open starts a browser process and
// returns without waiting for it; failures are logged, never reported (the
// user can always open the panel from the tray). Safe from any thread.
//
// Windows: Microsoft Edge as an app window (400 x 640) when it is installed
// under Program Files (x86), Program Files or the local application data
// folder, else the default browser through url.dll. Linux: the first
// Chromium-family browser found on PATH (chromium, chromium-browser,
// google-chrome-stable, google-chrome, microsoft-edge, brave-browser) as
// an app window of the same size, else xdg-open.
class Browser {
 public:
  virtual ~Browser() = default;
  virtual void open(const std::string& url) = 0;
};

std::unique_ptr<Browser> makeBrowser();

}  // namespace platform
