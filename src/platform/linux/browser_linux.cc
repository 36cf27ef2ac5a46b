#include "platform/browser.h"

#include <optional>
#include <string_view>

#include "base/log.h"
#include "platform/linux/program_path_linux.h"
#include "platform/process.h"

namespace platform {
namespace {

// Chromium-family browsers that take --app. The distributions' own
// Chromium first (Debian names it chromium, Ubuntu chromium-browser), then
// the vendor builds, each under its package's stable name before the
// generic one.
constexpr std::string_view kAppBrowsers[] = {
    "chromium", "chromium-browser", "google-chrome-stable", "google-chrome", "microsoft-edge", "brave-browser",
};

// The browser is started directly, never through a shell, so the address
// is one argument whatever it holds; it runs detached, so nothing is left
// to collect.
class BrowserLinux final : public Browser {
 public:
  void open(const std::string& url) override {
    // An app window of the panel's size, as on Windows with Edge.
    for (std::string_view name : kAppBrowsers) {
      std::optional<std::string> program = findProgram(name);
      if (!program) continue;
      Status s = startDetached(*program, {"--app=" + url, "--window-size=400,640", "--no-first-run"});
      if (s.ok()) return;
      base::logf("abrir navegador: %s", s.error().message().c_str());
    }
    // The desktop's default browser.
    if (Status s = openInDefaultBrowser(url); !s.ok()) base::logf("abrir navegador: %s", s.error().message().c_str());
  }
};

}  // namespace

std::unique_ptr<Browser> makeBrowser() { return std::make_unique<BrowserLinux>(); }

}  // namespace platform
