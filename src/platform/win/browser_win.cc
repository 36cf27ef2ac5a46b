/*
 * Opens a URL in an Edge app window when msedge.exe is found under one of three install roots, and
 * otherwise in the default browser. The caller gets no result: a failure of the last resort is
 * only logged.
 */
#include "platform/browser.h"

#include <windows.h>

#include <string>

#include "base/log.h"
#include "base/utf8.h"
#include "platform/env.h"
#include "platform/process.h"

namespace platform {
namespace {

class BrowserWin final : public Browser {
 public:
  void open(const std::string& url) override {
    for (const char* var : {"ProgramFiles(x86)", "ProgramFiles", "LocalAppData"}) {
      const std::string root = getEnv(var);
      if (root.empty()) continue;
      const std::string edge = root + "\\Microsoft\\Edge\\Application\\msedge.exe";
      const DWORD attrs = GetFileAttributesW(base::widen(edge).c_str());
      if (attrs == INVALID_FILE_ATTRIBUTES || (attrs & FILE_ATTRIBUTE_DIRECTORY)) continue;
      // A failed start is not final: the loop goes on to the next root, then to the default
      // browser.
      if (startDetached(edge, {"--app=" + url, "--window-size=400,640", "--no-first-run"}).ok()) return;
    }
    // The user's default browser.
    if (Status s = openInDefaultBrowser(url); !s.ok()) base::logf("abrir navegador: %s", s.error().message().c_str());
  }
};

}  // namespace

std::unique_ptr<Browser> makeBrowser() { return std::make_unique<BrowserWin>(); }

}  // namespace platform
