#include "platform/browser.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "support/eventually.h"
#include "support/temp_folder.h"
#include "support/scoped_env.h"

namespace platform {
namespace {

using namespace std::chrono_literals;

constexpr char kUrl[] = "http://127.0.0.1:47823/#k=a b&c;'$(x)'";

// Programs that write their name and arguments, one per line, to
// launched.<name> in the folder above their own.
class FakePrograms {
 public:
  explicit FakePrograms(std::vector<std::string> folders) : folders_(std::move(folders)) {
    for (const std::string& f : folders_) folder_.mkdir(f);
  }
  // `name` in folder number `dir`; executable unless told otherwise. PATH
  // holds only fake folders, so the script names no other program but by
  // its full path.
  void add(size_t dir, const std::string& name, bool executable = true) {
    const std::string out = folder_.path("launched." + name);
    folder_.write(folders_.at(dir) + "/" + name, "#!/bin/sh\nprintf '%s\\n' \"${0##*/}\" \"$@\" > '" + out +
                                                     ".tmp'\n/bin/mv '" + out + ".tmp' '" + out + "'\n");
    ::chmod(folder_.path(folders_.at(dir) + "/" + name).c_str(), executable ? 0755 : 0644);
  }
  std::string pathVariable() const {
    std::string p = "relative/bin";
    for (const std::string& f : folders_) p += ":" + folder_.path(f);
    return p;
  }
  // The lines the one launched program wrote; empty when none ran within
  // a few seconds.
  std::vector<std::string> launched() const {
    std::vector<std::string> lines;
    (void)testsupport::eventually(
        [&] {
          for (const std::string& name : folder_.names()) {
            if (name.rfind("launched.", 0) != 0 || name.ends_with(".tmp")) continue;
            std::string text = folder_.read(name);
            for (size_t at = 0, nl; (nl = text.find('\n', at)) != std::string::npos; at = nl + 1)
              lines.push_back(text.substr(at, nl - at));
            return true;
          }
          return false;
        },
        std::chrono::seconds(5), 10ms);
    return lines;
  }

 private:
  testsupport::TempFolder folder_;
  std::vector<std::string> folders_;
};

TEST(BrowserLinux, OpensTheFirstAppBrowserOnPathElseXdgOpen) {
  const std::vector<std::string> app = {"--app=" + std::string(kUrl), "--window-size=400,640", "--no-first-run"};
  struct Case {
    int line;
    std::vector<std::pair<size_t, std::string>> programs;  // folder, name
    std::vector<std::string> notExecutable;                // in folder 0
    std::string expectName;
    bool appWindow;
  };
  const Case cases[] = {
      // The order of the list decides, not the order of PATH.
      {__LINE__, {{0, "brave-browser"}, {1, "google-chrome"}, {1, "xdg-open"}}, {}, "google-chrome", true},
      {__LINE__, {{1, "chromium"}, {0, "chromium-browser"}}, {}, "chromium", true},
      {__LINE__, {{1, "microsoft-edge"}, {0, "xdg-open"}}, {}, "microsoft-edge", true},
      // A file that is not executable is no browser.
      {__LINE__, {{1, "xdg-open"}}, {"chromium"}, "xdg-open", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    FakePrograms fake({"a", "b"});
    for (const auto& [dir, name] : c.programs) fake.add(dir, name);
    for (const std::string& name : c.notExecutable) fake.add(0, name, false);
    testsupport::ScopedEnv path("PATH", fake.pathVariable());
    makeBrowser()->open(kUrl);
    std::vector<std::string> want = {c.expectName};
    if (c.appWindow) {
      want.insert(want.end(), app.begin(), app.end());
    } else {
      want.push_back(kUrl);
    }
    EXPECT_EQ(fake.launched(), want);
  }
}

}  // namespace
}  // namespace platform
