// The Linux prompt and notice against a stand-in zenity: a script on PATH
// that records its arguments and exits the way the test tells it to. No
// display is needed; a named Wayland display satisfies the display check.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/notice.h"
#include "platform/prompt.h"
#include "support/recorded_args.h"
#include "support/scoped_env.h"

namespace platform {
namespace {

namespace fs = std::filesystem;
using testsupport::ScopedEnv;

// The arguments go out with a NUL after each, so one that contains newlines still reads back
// whole. They are written before the PID, so once the PID can be read the argument file is
// complete. In "hang" mode exec puts sleep in the shell's place under the same PID, which lets a
// test probe the process by the recorded number. Other modes are used as the exit status.
constexpr const char* kScript = R"(#!/bin/sh
printf '%s\0' "$@" > "$FAKE_ZENITY_DIR/args"
echo $$ > "$FAKE_ZENITY_DIR/pid"
case "$FAKE_ZENITY_MODE" in
  hang) exec sleep 60 ;;
  *) exit "$FAKE_ZENITY_MODE" ;;
esac
)";

class ZenityTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The test process's own PID in the name keeps test processes running at the same time out of
    // each other's directories.
    dir_ = fs::temp_directory_path() / ("lumesdale-zenity-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    {
      // The temporary stream closes at the end of this statement. Linux refuses to execute a file
      // that is still open for writing.
      std::ofstream(dir_ / "zenity") << kScript;
    }
    // A file made by ofstream has no execute permission, and without it the PATH search would not
    // accept the script.
    fs::permissions(dir_ / "zenity", fs::perms::owner_all);
    path_.emplace("PATH", dir_.string() + ":/usr/bin:/bin");
    dirEnv_.emplace("FAKE_ZENITY_DIR", dir_.string());
  }
  void TearDown() override {
    mode_.reset();
    fs::remove_all(dir_);
  }

  void mode(const std::string& m) {
    // The old override is gone before the new one is built, so a test may change the mode once per
    // row.
    mode_.reset();
    mode_.emplace("FAKE_ZENITY_MODE", m);
  }
  std::vector<std::string> args() const { return testsupport::readRecordedArgs(dir_ / "args"); }
  // Gives 0 while the file is missing or still empty, because the failed read leaves pid as it
  // was.
  pid_t childPid() const {
    pid_t pid = 0;
    std::ifstream(dir_ / "pid") >> pid;
    return pid;
  }
  // Waits (bounded) for the script to have recorded its PID.
  bool waitStarted() const {
    // At most 500 sleeps of 10 ms, so about 5 seconds before giving up.
    for (int i = 0; i < 500; ++i) {
      if (childPid() > 0) return true;
      usleep(10 * 1000);
    }
    return false;
  }

  static PromptRequest request() {
    PromptRequest r;
    r.caption = "Lumesdale: pedido de acesso";
    // The blank line, tags, ampersand and quotes would each come out changed if the text were
    // treated as markup or passed through a shell.
    r.text = "Primeira linha.\n\n<b>não</b> é marcação & nem \"aspas\".";
    r.okLabel = "OK";
    r.cancelLabel = "Cancelar";
    return r;
  }

  fs::path dir_;
  ScopedEnv wayland_{"WAYLAND_DISPLAY", "lumesdale-test"};
  // These are optional because their values are known only later: the first two need dir_ from
  // SetUp, and the mode comes from the test.
  std::optional<ScopedEnv> path_, dirEnv_, mode_;
};

TEST_F(ZenityTest, QuestionPassesTextVerbatimWithCancelAsDefault) {
  mode("0");
  auto prompt = makePrompter()->open(request());
  ASSERT_TRUE(prompt.ok()) << prompt.error().message();
  auto answer = (*prompt)->wait();
  ASSERT_TRUE(answer.ok()) << answer.error().message();
  EXPECT_EQ(*answer, PromptAnswer::kAllow);
  const std::vector<std::string> want = {
      "--question",
      "--title=Lumesdale: pedido de acesso",
      "--text=Primeira linha.\n\n<b>não</b> é marcação & nem \"aspas\".",
      "--no-markup",
      "--no-wrap",
      "--default-cancel",
      "--timeout=30",
      "--ok-label=OK",
      "--cancel-label=Cancelar",
  };
  EXPECT_EQ(args(), want);
}

TEST_F(ZenityTest, ExitStatusGivesTheAnswer) {
  struct Row {
    int line;
    const char* exit;
    std::optional<PromptAnswer> want;  // nullopt: an error
  };
  // For example, "5" makes the script exit with 5, which must read as a time-out, while 255
  // matches no answer and must come back as an error.
  const Row rows[] = {
      {__LINE__, "0", PromptAnswer::kAllow},
      {__LINE__, "1", PromptAnswer::kDeny},
      {__LINE__, "5", PromptAnswer::kTimeout},
      {__LINE__, "255", std::nullopt},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.line);
    mode(r.exit);
    auto prompt = makePrompter()->open(request());
    ASSERT_TRUE(prompt.ok());
    auto answer = (*prompt)->wait();
    ASSERT_EQ(answer.ok(), r.want.has_value());
    if (r.want) {
      EXPECT_EQ(*answer, *r.want);
    }
    // Asking an answered prompt to close changes nothing.
    (*prompt)->close();
    // A second wait must repeat the first result, though the process has already exited.
    auto again = (*prompt)->wait();
    ASSERT_EQ(again.ok(), r.want.has_value());
    if (r.want) {
      EXPECT_EQ(*again, *r.want);
    }
  }
}

TEST_F(ZenityTest, CloseEndsTheOpenBox) {
  mode("hang");
  PromptRequest r = request();
  r.timeout = std::chrono::milliseconds(1500);
  auto prompt = makePrompter()->open(r);
  ASSERT_TRUE(prompt.ok());
  // Without this wait childPid() could still give 0, and kill(0, 0) asks about the test's own
  // process group, which exists.
  ASSERT_TRUE(waitStarted());
  pid_t pid = childPid();
  (*prompt)->close();
  auto answer = (*prompt)->wait();
  ASSERT_TRUE(answer.ok()) << answer.error().message();
  EXPECT_EQ(*answer, PromptAnswer::kClosed);
  // Signal 0 only asks whether the process exists. An exited child that nobody has waited for
  // still counts, so it must have been reaped by now.
  EXPECT_NE(::kill(pid, 0), 0) << "the box's process is still there";
  // zenity counts whole seconds: a time-out is never cut short.
  EXPECT_EQ(args().at(6), "--timeout=2");
}

TEST_F(ZenityTest, DroppingAnOpenPromptClosesIt) {
  mode("hang");
  auto prompt = makePrompter()->open(request());
  ASSERT_TRUE(prompt.ok());
  ASSERT_TRUE(waitStarted());
  pid_t pid = childPid();
  // Destroys the prompt with no call to close() or wait(). The check follows at once, so the
  // destructor itself has to end and reap the process.
  prompt->reset();
  EXPECT_NE(::kill(pid, 0), 0);
}

TEST_F(ZenityTest, NoPromptWithoutZenityOrDisplay) {
  mode("0");
  {
    ScopedEnv path("PATH", "/nonexistent");
    auto prompt = makePrompter()->open(request());
    ASSERT_FALSE(prompt.ok());
    EXPECT_EQ(prompt.error().message(), "não disponível nesta plataforma");
  }
  {
    // A zenity in a relative PATH entry is never run.
    ScopedEnv path("PATH", "relative/bin:.");
    auto prompt = makePrompter()->open(request());
    ASSERT_FALSE(prompt.ok());
  }
  {
    ScopedEnv wayland("WAYLAND_DISPLAY", std::nullopt);
    ScopedEnv display("DISPLAY", std::nullopt);
    auto prompt = makePrompter()->open(request());
    ASSERT_FALSE(prompt.ok());
    EXPECT_EQ(prompt.error().message(), "não disponível nesta plataforma");
  }
  // The script writes this file whenever it runs, so its absence shows that none of the three
  // attempts started it.
  EXPECT_FALSE(fs::exists(dir_ / "args"));
}

TEST_F(ZenityTest, NoticeWaitsForTheBoxWithTheRightIcon) {
  mode("0");
  makeNotifier()->show("Lumesdale", "Não foi possível instalar: <erro>", NoticeKind::kError);
  std::vector<std::string> want = {"--error", "--title=Lumesdale", "--text=Não foi possível instalar: <erro>",
                                   "--no-markup"};
  // The arguments are read right after show() returns, which works only if show() waited for the
  // script to finish.
  EXPECT_EQ(args(), want);
  makeNotifier()->show("Lumesdale", "Lumesdale atualizado.", NoticeKind::kInformation);
  EXPECT_EQ(args().at(0), "--info");
}

TEST_F(ZenityTest, NoticeWithoutDisplayGoesToStandardError) {
  ScopedEnv wayland("WAYLAND_DISPLAY", std::nullopt);
  ScopedEnv display("DISPLAY", std::nullopt);
  ::testing::internal::CaptureStderr();
  makeNotifier()->show("Lumesdale", "Lumesdale instalado.\n\nLinha.", NoticeKind::kInformation);
  // The title, a colon and a space come before the text, and one newline follows it. The text's
  // own line breaks stay.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Lumesdale: Lumesdale instalado.\n\nLinha.\n");
  EXPECT_FALSE(fs::exists(dir_ / "args"));
}

}  // namespace
}  // namespace platform
