// The yes/no question against a stand-in zenity (a script on PATH that
// records its arguments and exits as told), and detached program starts.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/process.h"
#include "platform/question.h"
#include "support/recorded_args.h"
#include "support/scoped_env.h"

namespace platform {
namespace {

namespace fs = std::filesystem;
using testsupport::ScopedEnv;

// Records its arguments, NUL-separated, and its parent's PID, then exits
// with $FAKE_EXIT.
constexpr const char* kScript = R"(#!/bin/sh
printf '%s\0' "$@" > "$FAKE_DIR/args.tmp"
echo $PPID > "$FAKE_DIR/ppid"
mv "$FAKE_DIR/args.tmp" "$FAKE_DIR/args"
exit "${FAKE_EXIT:-0}"
)";

// Puts one recording script under both program names the tests launch, so a test can read back
// which arguments arrived and which process was the parent.
class ScriptTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("lumesdale-question-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    for (const char* name : {"zenity", "lumesdale-test-program"}) {
      // The temporary stream is destroyed at the end of the statement, so the script is flushed
      // and closed before anything runs it.
      std::ofstream(dir_ / name) << kScript;
      fs::permissions(dir_ / name, fs::perms::owner_all);
    }
    // The script's directory comes first so that it wins over an installed zenity; the system
    // directories stay because the script itself calls mv.
    path_.emplace("PATH", dir_.string() + ":/usr/bin:/bin");
    dirEnv_.emplace("FAKE_DIR", dir_.string());
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Waits (bounded) for a detached script to have written its arguments.
  bool waitArgs() const {
    // Gives up after 500 waits of 10 ms, about five seconds. The script renames args into place as
    // its last step, so once the file exists both it and ppid are complete.
    for (int i = 0; i < 500; ++i) {
      if (fs::exists(dir_ / "args")) return true;
      usleep(10 * 1000);
    }
    return false;
  }
  std::vector<std::string> args() const { return testsupport::readRecordedArgs(dir_ / "args"); }
  // Gives 0 when the file is missing or holds no number.
  pid_t parent() const {
    pid_t pid = 0;
    std::ifstream(dir_ / "ppid") >> pid;
    return pid;
  }

  fs::path dir_;
  ScopedEnv wayland_{"WAYLAND_DISPLAY", "lumesdale-test"};
  // Optional because both values depend on dir_, which is set only in SetUp.
  std::optional<ScopedEnv> path_, dirEnv_;
};

TEST_F(ScriptTest, QuestionIsYesOnlyForTheYesButton) {
  const std::string text = "A versão 0.9.0 está disponível. <b>Deseja</b> & \"agora\"?";
  struct Case {
    int line;
    const char* exit;
    bool yes;
  };
  // Exit status 0 alone counts as yes; any of the others tried here must come back as no.
  for (const Case& c : {Case{__LINE__, "0", true}, Case{__LINE__, "1", false}, Case{__LINE__, "5", false},
                        Case{__LINE__, "255", false}}) {
    SCOPED_TRACE(c.line);
    ScopedEnv exitCode("FAKE_EXIT", c.exit);
    EXPECT_EQ(askYesNo("Lumesdale", text), c.yes);
  }
  const std::vector<std::string> want = {
      "--question", "--title=Lumesdale", "--text=" + text, "--no-markup", "--ok-label=Sim", "--cancel-label=Não",
  };
  // Each run replaces args, so this sees the last of the four. The text must arrive as one
  // argument, with tags, ampersand and quotes untouched.
  EXPECT_EQ(args(), want);
}

TEST_F(ScriptTest, QuestionWithoutZenityOrDisplayIsNo) {
  {
    ScopedEnv path("PATH", "/nonexistent");
    EXPECT_FALSE(askYesNo("Lumesdale", "?"));
  }
  {
    ScopedEnv wayland("WAYLAND_DISPLAY", std::nullopt);
    ScopedEnv display("DISPLAY", std::nullopt);
    EXPECT_FALSE(askYesNo("Lumesdale", "?"));
  }
  // The script leaves this file behind whenever it runs, so its absence shows that neither call
  // launched it.
  EXPECT_FALSE(fs::exists(dir_ / "args"));
}

TEST_F(ScriptTest, StartsAProgramDetachedWithItsArgumentsVerbatim) {
  // A shell in between would expand $HOME and the backquotes, squeeze the double space or drop the
  // empty last argument, so equality rules one out.
  const std::vector<std::string> given = {"https://example.org/download/Lumesdale.exe?a=1&b=2", "dois  espaços",
                                          "$HOME `id` ; |", ""};
  Status st = startDetached("lumesdale-test-program", given);
  ASSERT_TRUE(st.ok()) << st.error().message();
  ASSERT_TRUE(waitArgs());
  EXPECT_EQ(args(), given);
  // Adopted by another process: never a child for us to collect.
  EXPECT_NE(parent(), ::getpid());
}

TEST_F(ScriptTest, ReportsAProgramThatCannotStart) {
  {
    // A program in a relative PATH entry is never run.
    ScopedEnv path("PATH", "relative/bin:.");
    Status st = startDetached("lumesdale-test-program", {});
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().message(), "iniciar lumesdale-test-program: programa não encontrado");
  }
  const std::string missing = (dir_ / "ausente").string();
  Status st = startDetached(missing, {});
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().message(), "iniciar " + missing + ": No such file or directory");
  // Without any execute bit the start fails even for root, so this case does not depend on the
  // user running the tests.
  fs::permissions(dir_ / "lumesdale-test-program", fs::perms::owner_read | fs::perms::owner_write);
  st = startDetached((dir_ / "lumesdale-test-program").string(), {});
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().message(), "iniciar " + (dir_ / "lumesdale-test-program").string() + ": Permission denied");
}

}  // namespace
}  // namespace platform
