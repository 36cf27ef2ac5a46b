// The X11 clipboard against xclip, a separate X client, on the test's own
// display (skipped without DISPLAY).

#include "platform/clipboard.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace platform {
namespace {

using namespace std::chrono_literals;

// `xclip -o` of the clipboard (as UTF8_STRING), bounded to 10 seconds.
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

template <typename F>
bool eventually(F done) {
  for (int i = 0; i < 500; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return done();
}

bool haveDisplayAndXclip() {
  return std::getenv("DISPLAY") && std::system("command -v xclip >/dev/null 2>&1") == 0;
}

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
    ASSERT_TRUE(eventually([&] { return pasteWithXclip("TARGETS").find("image/png") != std::string::npos; }));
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

}  // namespace
}  // namespace platform
