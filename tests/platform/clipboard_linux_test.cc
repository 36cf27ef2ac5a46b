// The X11 clipboard against xclip, a separate X client, on the test's own
// display (skipped without DISPLAY).

#include "platform/clipboard.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "support/eventually.h"
#include "support/scoped_env.h"

// X11 last: its macros (Status, None, Bool) would break the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

extern char** environ;

namespace platform {
namespace {

using namespace std::chrono_literals;

// `xclip -o` of the clipboard under one target name, bounded to 10 seconds.
std::string pasteWithXclip(const std::string& target = "UTF8_STRING") {
  FILE* p = popen(("timeout 10 xclip -o -selection clipboard -target " + target + " 2>/dev/null").c_str(), "r");
  if (!p) return "<popen>";
  std::string out;
  char buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

// `xclip -i` holding `data` on the clipboard until someone else takes it
// or the test ends (then it is stopped by its PID).
class XclipCopy {
 public:
  XclipCopy(const std::string& data, const std::string& target) {
    int fds[2];
    if (pipe(fds) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[0], 0);
    posix_spawn_file_actions_addclose(&actions, fds[1]);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<std::string> args = {"xclip", "-quiet", "-i", "-selection", "clipboard", "-target", target};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawnp(&pid_, "xclip", &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(fds[0]);
    for (size_t off = 0; off < data.size();) {
      const ssize_t w = write(fds[1], data.data() + off, data.size() - off);
      if (w <= 0) break;
      off += static_cast<size_t>(w);
    }
    close(fds[1]);
  }
  ~XclipCopy() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  bool started() const { return pid_ > 0; }

 private:
  pid_t pid_ = -1;
};

using testsupport::eventually;

bool haveDisplayAndXclip() {
  return std::getenv("DISPLAY") && std::system("command -v xclip >/dev/null 2>&1") == 0;
}

// A selection owner of the test's own: it offers the clipboard under the
// given target names only (with the reply type and bytes of each), refuses
// every other name, and lists its names under TARGETS unless told not to.
class TestOwner {
 public:
  struct Offer {
    std::string type;
    std::string bytes;
  };
  TestOwner(const std::map<std::string, Offer>& offers, bool listTargets) : listTargets_(listTargets) {
    dpy_ = XOpenDisplay(nullptr);
    if (!dpy_) return;
    win_ = XCreateSimpleWindow(dpy_, DefaultRootWindow(dpy_), -10, -10, 1, 1, 0, 0, 0);
    clipboard_ = XInternAtom(dpy_, "CLIPBOARD", False);
    targets_ = XInternAtom(dpy_, "TARGETS", False);
    for (const auto& [name, offer] : offers) {
      offers_[XInternAtom(dpy_, name.c_str(), False)] = {XInternAtom(dpy_, offer.type.c_str(), False), offer.bytes};
    }
    XSetSelectionOwner(dpy_, clipboard_, win_, CurrentTime);
    XSync(dpy_, False);
    owns_ = XGetSelectionOwner(dpy_, clipboard_) == win_;
    thread_ = std::thread([this] { serve(); });
  }
  ~TestOwner() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (dpy_) XCloseDisplay(dpy_);
  }
  bool owns() const { return owns_; }

 private:
  struct Answer {
    Atom type;
    std::string bytes;
  };
  void serve() {
    while (!stop_) {
      while (XPending(dpy_) > 0) {
        XEvent ev;
        XNextEvent(dpy_, &ev);
        if (ev.type == SelectionRequest) answer(ev.xselectionrequest);
      }
      pollfd p{ConnectionNumber(dpy_), POLLIN, 0};
      poll(&p, 1, 20);
    }
  }
  void answer(const XSelectionRequestEvent& r) {
    XSelectionEvent reply{};
    reply.type = SelectionNotify;
    reply.requestor = r.requestor;
    reply.selection = r.selection;
    reply.target = r.target;
    reply.time = r.time;
    reply.property = None;
    if (r.target == targets_ && listTargets_) {
      std::vector<Atom> list = {targets_};
      for (const auto& [atom, a] : offers_) list.push_back(atom);
      XChangeProperty(dpy_, r.requestor, r.property, XA_ATOM, 32, PropModeReplace,
                      reinterpret_cast<unsigned char*>(list.data()), static_cast<int>(list.size()));
      reply.property = r.property;
    } else if (auto it = offers_.find(r.target); it != offers_.end()) {
      XChangeProperty(dpy_, r.requestor, r.property, it->second.type, 8, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(it->second.bytes.data()),
                      static_cast<int>(it->second.bytes.size()));
      reply.property = r.property;
    }
    XSendEvent(dpy_, r.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&reply));
    XFlush(dpy_);
  }

  bool listTargets_;
  Display* dpy_ = nullptr;
  Window win_ = 0;
  Atom clipboard_ = 0, targets_ = 0;
  std::map<Atom, Answer> offers_;
  bool owns_ = false;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

TEST(ClipboardLinux, OurWriteIsPastedElsewhereAndCountedOnce) {
  if (!haveDisplayAndXclip()) GTEST_SKIP() << "no X display or xclip";
  auto clip = makeClipboard();
  for (const std::string& text : {std::string("olá, técnico 😀"), std::string(262144, 'x') + "é"}) {
    SCOPED_TRACE(text.size());
    const uint32_t before = clip->sequence();
    ASSERT_TRUE(clip->write(text).ok());
    const uint32_t after = clip->sequence();
    EXPECT_NE(after, before);
    EXPECT_TRUE(pasteWithXclip() == text);  // the long one goes in pieces (INCR)
    EXPECT_EQ(clip->sequence(), after) << "our own change is counted before write returns";
    const std::optional<std::string> read = clip->read();
    ASSERT_TRUE(read.has_value());
    EXPECT_TRUE(*read == (text.size() > kClipboardLimit ? std::string(262144, 'x') : text));
  }
}

TEST(ClipboardLinux, ReadsWhatAnotherProgramCopied) {
  if (!haveDisplayAndXclip()) GTEST_SKIP() << "no X display or xclip";
  auto clip = makeClipboard();
  {
    const uint32_t start = clip->sequence();
    XclipCopy copy("copiado lá fora ✓", "UTF8_STRING");
    ASSERT_TRUE(copy.started());
    EXPECT_TRUE(eventually([&] { return clip->read() == "copiado lá fora ✓"; }));
    EXPECT_NE(clip->sequence(), start);
  }
  {
    // We keep the first 262144 UTF-16 units of a long text.
    XclipCopy copy(std::string(1000000, 'k'), "UTF8_STRING");
    EXPECT_TRUE(eventually([&] {
      auto t = clip->read();
      return t && *t == std::string(kClipboardLimit, 'k');
    }));
  }
  {
    // An image moves the number but holds no text.
    const uint32_t start = clip->sequence();
    XclipCopy copy("\x89PNG\r\n\x1a\n", "image/png");
    // Each look starts an xclip process: not too often.
    ASSERT_TRUE(eventually([&] { return pasteWithXclip("TARGETS").find("image/png") != std::string::npos; },
                           testsupport::kLimit, 20ms));
    EXPECT_NE(clip->sequence(), start);
    EXPECT_FALSE(clip->read().has_value());
  }
}

TEST(ClipboardLinux, ACopyElsewhereReplacesOurText) {
  if (!haveDisplayAndXclip()) GTEST_SKIP() << "no X display or xclip";
  auto clip = makeClipboard();
  ASSERT_TRUE(clip->write("nosso").ok());
  const uint32_t ours = clip->sequence();
  XclipCopy copy("deles", "UTF8_STRING");
  EXPECT_TRUE(eventually([&] { return clip->sequence() != ours; }));
  EXPECT_TRUE(eventually([&] { return clip->read() == "deles"; }));
}

TEST(ClipboardLinux, LongTextsTravelInPiecesBetweenTwoOwners) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display";
  auto reader = makeClipboard();
  auto writer = makeClipboard();
  // 280 000 bytes, 140 000 units: past one 256 KiB piece, so handed over
  // incrementally, and within the unit limit.
  std::string text;
  for (size_t i = 0; i < 140000; ++i) text += i % 2 ? "é" : "ç";
  ASSERT_TRUE(writer->write(text).ok());
  const std::optional<std::string> got = reader->read();
  ASSERT_TRUE(got.has_value());
  EXPECT_TRUE(*got == text) << got->size();
  // A text of more than 262144 units arrives cut at the limit.
  ASSERT_TRUE(writer->write(std::string(600000, 'z')).ok());
  const std::optional<std::string> cut = reader->read();
  ASSERT_TRUE(cut.has_value());
  EXPECT_EQ(cut->size(), kClipboardLimit);
}

// Programs ask for text under several names; each gets our text, STRING
// as Latin-1 with "?" for what Latin-1 lacks.
TEST(ClipboardLinux, OurTextIsServedUnderEveryTextName) {
  if (!haveDisplayAndXclip()) GTEST_SKIP() << "no X display or xclip";
  auto clip = makeClipboard();
  const std::string text = "olá € 😀";
  ASSERT_TRUE(clip->write(text).ok());
  const std::string targets = pasteWithXclip("TARGETS");
  struct Case {
    int line;
    std::string target;
    std::string bytes;
  };
  const Case cases[] = {
      {__LINE__, "UTF8_STRING", text},
      {__LINE__, "text/plain;charset=utf-8", text},
      {__LINE__, "STRING", "ol\xE1 ? ?"},
      {__LINE__, "TEXT", text},
      {__LINE__, "text/plain", text},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_NE(targets.find(c.target + "\n"), std::string::npos) << targets;
    EXPECT_EQ(pasteWithXclip(c.target), c.bytes);
  }
  // A long text in pieces (INCR) under the Latin-1 name as well.
  std::string longText;
  for (int i = 0; i < 300000; ++i) longText += "é";
  ASSERT_TRUE(clip->write(longText).ok());
  EXPECT_TRUE(pasteWithXclip("STRING") == std::string(300000, '\xE9'));
}

// xclip serves its text under the one name it was given.
TEST(ClipboardLinux, ReadsTextCopiedUnderEachTextName) {
  if (!haveDisplayAndXclip()) GTEST_SKIP() << "no X display or xclip";
  auto clip = makeClipboard();
  struct Case {
    int line;
    std::string target;
    std::string bytes;
    std::string text;
  };
  const Case cases[] = {
      {__LINE__, "UTF8_STRING", "ação ✓", "ação ✓"},
      {__LINE__, "text/plain;charset=utf-8", "utf ✓", "utf ✓"},
      {__LINE__, "STRING", "\xE7\xE3o", "ção"},
      {__LINE__, "TEXT", "texto ✓", "texto ✓"},
      {__LINE__, "text/plain", "plano ✓", "plano ✓"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    XclipCopy copy(c.bytes, c.target);
    ASSERT_TRUE(copy.started());
    std::optional<std::string> got;
    EXPECT_TRUE(eventually([&] {
      got = clip->read();
      return got == c.text;
    })) << got.value_or("<nothing>");
  }
}

// An owner that refuses UTF8_STRING is asked for the names it offers, in
// the order that keeps the text whole; one that lists none is asked for
// each name in turn.
TEST(ClipboardLinux, ReadsTheBestTextNameAnOwnerOffers) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display";
  auto clip = makeClipboard();
  using Offers = std::map<std::string, TestOwner::Offer>;
  struct Case {
    int line;
    Offers offers;
    bool listTargets;
    std::optional<std::string> text;
  };
  const Case cases[] = {
      {__LINE__, Offers{{"text/plain;charset=utf-8", {"text/plain;charset=utf-8", "utf ✓"}},
                        {"STRING", {"STRING", "latin"}},
                        {"text/plain", {"text/plain", "plano"}}},
       true, "utf ✓"},
      {__LINE__, Offers{{"STRING", {"STRING", "\xE9t\xE9"}}, {"TEXT", {"STRING", "texto"}}}, true, "été"},
      {__LINE__, Offers{{"TEXT", {"UTF8_STRING", "via TEXT ✓"}}, {"text/plain", {"text/plain", "plano"}}}, true,
       "via TEXT ✓"},
      {__LINE__, Offers{{"text/plain", {"text/plain", "só plano"}}}, true, "só plano"},
      {__LINE__, Offers{{"STRING", {"STRING", "sem lista"}}}, false, "sem lista"},
      {__LINE__, Offers{{"image/png", {"image/png", "\x89PNG"}}}, true, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    TestOwner owner(c.offers, c.listTargets);
    ASSERT_TRUE(owner.owns());
    EXPECT_EQ(clip->read(), c.text);
  }
}

// A display that was not there at the first call is reached on a later one.
TEST(ClipboardLinux, ReachesADisplayThatComesUpLater) {
  if (!haveDisplayAndXclip() || std::system("command -v Xvfb >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "no X display, xclip or Xvfb";
  }
  int n = 117;
  for (; n < 200; ++n) {
    const std::string num = std::to_string(n);
    if (!std::filesystem::exists("/tmp/.X11-unix/X" + num) && !std::filesystem::exists("/tmp/.X" + num + "-lock"))
      break;
  }
  ASSERT_LT(n, 200) << "no free display number";
  const std::string display = ":" + std::to_string(n);
  testsupport::ScopedEnv env("DISPLAY", display);

  auto clip = makeClipboard();
  EXPECT_FALSE(clip->read().has_value());
  const auto early = clip->write("cedo");
  ASSERT_FALSE(early.ok());
  EXPECT_EQ(early.error().message(), "área de transferência indisponível");

  pid_t server = -1;
  {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<std::string> args = {"Xvfb", display, "-noreset", "-nolisten", "tcp", "-screen", "0", "640x480x24"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    ASSERT_EQ(posix_spawnp(&server, "Xvfb", &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
  }
  EXPECT_TRUE(eventually([&] { return std::filesystem::exists("/tmp/.X11-unix/X" + std::to_string(n)); }));
  EXPECT_TRUE(eventually([&] { return clip->write("mais tarde ✓").ok(); }));
  EXPECT_EQ(pasteWithXclip(), "mais tarde ✓");
  // Our connections go before the server does: Xlib ends a process whose
  // display vanishes.
  clip.reset();
  kill(server, SIGTERM);
  waitpid(server, nullptr, 0);
}

}  // namespace
}  // namespace platform
