#include "agent/install/file_copy.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_folder.h"

namespace {

using std::chrono::milliseconds;
using testsupport::TempFolder;

// Every byte value, and more than one read buffer's worth.
std::string sampleBytes() {
  std::string s;
  for (int i = 0; i < 200000; ++i) s.push_back(static_cast<char>((i * 131 + i / 7) & 0xff));
  return s;
}

// Records the pauses between rename tries instead of sleeping; `during`
// runs at the given pause (1-based), to change the disk between two tries.
struct Pauses {
  std::vector<milliseconds> seen;
  int at = 0;
  std::function<void()> during;
  agent::RenamePause fn() {
    return [this](milliseconds d) {
      seen.push_back(d);
      if (static_cast<int>(seen.size()) == at && during) during();
    };
  }
};

TEST(CopyFile, CopiesWholeFileOverAnExistingOneAndAStaleNovo) {
  TempFolder t;
  const std::string data = sampleBytes();
  t.write("origem.exe", data);
  t.write("destino.exe", "versão antiga, mais longa que nada");
  t.write("destino.exe.novo", std::string(300000, 'x'));  // left by a copy that died
  Pauses p;

  Status s = agent::copyFile(t.path("origem.exe"), t.path("destino.exe"), p.fn());
  ASSERT_TRUE(s.ok()) << s.error().message();
  EXPECT_EQ(t.read("destino.exe"), data);
  EXPECT_FALSE(t.exists("destino.exe.novo"));
  EXPECT_TRUE(p.seen.empty());

  // Into a place where nothing was before.
  ASSERT_TRUE(agent::copyFile(t.path("origem.exe"), t.path("novo.exe"), p.fn()).ok());
  EXPECT_EQ(t.read("novo.exe"), data);
  EXPECT_EQ(t.names(), (std::vector<std::string>{"destino.exe", "novo.exe", "origem.exe"}));
}

TEST(CopyFile, FailuresBeforeTheRenameLeaveNoNovoAndTheDestinationAsItWas) {
  TempFolder t;
  t.write("destino.exe", "antigo");
  t.mkdir("pasta");  // opens, but reading it fails: a copy error after ".novo" exists
  for (const char* from : {"nao-existe.exe", "pasta"}) {
    SCOPED_TRACE(from);
    Pauses p;
    Status s = agent::copyFile(t.path(from), t.path("destino.exe"), p.fn());
    EXPECT_FALSE(s.ok());
    EXPECT_FALSE(t.exists("destino.exe.novo"));
    EXPECT_EQ(t.read("destino.exe"), "antigo");
    EXPECT_TRUE(p.seen.empty());
  }
}

// A folder in the destination's place refuses every rename, on both
// platforms, like an executable that stays in use.
TEST(CopyFile, GivesUpAfterTwentyRenamesAndRemovesTheNovo) {
  TempFolder t;
  t.write("origem.exe", "novo");
  t.write("destino.exe/dentro", "ocupado");
  Pauses p;

  Status s = agent::copyFile(t.path("origem.exe"), t.path("destino.exe"), p.fn());
  ASSERT_FALSE(s.ok());
  EXPECT_NE(s.error().message().find("destino.exe"), std::string::npos) << s.error().message();
  EXPECT_EQ(p.seen, std::vector<milliseconds>(20, milliseconds(250)));
  EXPECT_FALSE(t.exists("destino.exe.novo"));
  EXPECT_EQ(t.read("destino.exe/dentro"), "ocupado");
}

TEST(CopyFile, RetriesTheRenameUntilTheDestinationIsFree) {
  TempFolder t;
  t.write("origem.exe", "novo");
  t.write("destino.exe/dentro", "ocupado");
  Pauses p;
  p.at = 3;
  p.during = [&] { std::filesystem::remove_all(platform::fsPath(t.path("destino.exe"))); };

  Status s = agent::copyFile(t.path("origem.exe"), t.path("destino.exe"), p.fn());
  ASSERT_TRUE(s.ok()) << s.error().message();
  EXPECT_EQ(p.seen.size(), 3u);
  EXPECT_EQ(t.read("destino.exe"), "novo");
  EXPECT_FALSE(t.exists("destino.exe.novo"));
}

TEST(SameFile, OnlyTwoReadableFilesWithEqualBytes) {
  TempFolder t;
  const std::string data = sampleBytes();
  std::string oneByte = data;
  oneByte[123456] ^= 1;
  t.write("a", data);
  t.write("igual", data);
  t.write("um-byte", oneByte);
  t.write("prefixo", data.substr(0, data.size() - 1));
  t.write("vazio", "");
  t.write("vazio2", "");
  struct Case {
    int line;
    const char* a;
    const char* b;
    bool same;
  };
  const Case cases[] = {
      {__LINE__, "a", "igual", true},          {__LINE__, "vazio", "vazio2", true},
      {__LINE__, "a", "um-byte", false},       {__LINE__, "a", "prefixo", false},
      {__LINE__, "a", "falta", false},         {__LINE__, "falta", "a", false},
      {__LINE__, "falta", "falta", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(agent::sameFile(t.path(c.a), t.path(c.b)), c.same);
  }
}

}  // namespace
