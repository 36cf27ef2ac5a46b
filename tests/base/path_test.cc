#include "base/path.h"

#include <gtest/gtest.h>

namespace base {
namespace {

constexpr PathStyle kWin = PathStyle::kWindows;
constexpr PathStyle kPosix = PathStyle::kPosix;

// Both styles in every build: the listing of folders reads the native one,
// the installed copy's paths are Windows paths everywhere.
TEST(Path, CleanParentAndBase) {
  struct Case {
    int line;
    PathStyle style;
    std::string in, clean, dir, base;  // dir: of the cleaned path, as a listing asks it
  };
  const Case cases[] = {
      {__LINE__, kWin, "C:\\", "C:\\", "C:\\", "\\"},
      {__LINE__, kWin, "C:/Users//ana/./Docs/..", "C:\\Users\\ana", "C:\\Users", ".."},
      {__LINE__, kWin, "C:\\Users", "C:\\Users", "C:\\", "Users"},
      {__LINE__, kWin, "C:\\..\\..\\x", "C:\\x", "C:\\", "x"},
      {__LINE__, kWin, "C:/Program Files/a/../b/", "C:\\Program Files\\b", "C:\\Program Files", "b"},
      {__LINE__, kWin, "a/b\\c", "a\\b\\c", "a\\b", "c"},
      {__LINE__, kWin, "a\\..\\..\\b", "..\\b", "..", "b"},
      {__LINE__, kWin, "rel\\a\\..\\..\\..", "..", ".", ".."},
      {__LINE__, kWin, "", ".", ".", "."},
      {__LINE__, kWin, "\\\\srv\\share\\a", "\\\\srv\\share\\a", "\\\\srv\\share\\", "a"},
      {__LINE__, kWin, "//srv/share/x/../y", "\\\\srv\\share\\y", "\\\\srv\\share\\", "y"},
      {__LINE__, kWin, "\\\\srv\\share\\..", "\\\\srv\\share\\", "\\\\srv\\share\\", ".."},
      // A bare share is a root; the installed-copy paths used to clean it
      // to "\\srv\share." and the listing to itself, which they now share.
      {__LINE__, kWin, "\\\\srv\\share", "\\\\srv\\share", "\\\\srv\\share", "\\"},
      {__LINE__, kWin, "\\\\srv\\\\share", "\\srv\\share", "\\srv", "share"},
      // Device prefixes are no volume: "\\?\C:\Users\.." is the rooted path
      // "\?\C:". The listing used to read "\\?\C:" as a share: it cleaned
      // this to "\\?\C:\" and gave "\\?\C:\Users" the parent "\\?\C:\".
      {__LINE__, kWin, "\\\\?\\C:\\Users\\..", "\\?\\C:", "\\?", ".."},
      {__LINE__, kWin, "\\\\?\\C:\\Users", "\\?\\C:\\Users", "\\?\\C:", "Users"},
      {__LINE__, kWin, "\\\\.\\pipe\\x", "\\pipe\\x", "\\pipe", "x"},
      // A relative path whose first element holds a colon keeps a ".\" in
      // front: without it the clean form read as a drive, so "a\..\C:\x"
      // (a folder "C:" below this one) came out as the root's "C:\x".
      {__LINE__, kWin, "a\\..\\C:\\Windows", ".\\C:\\Windows", ".\\C:", "Windows"},
      {__LINE__, kWin, ".//o:.\\j", ".\\o:.\\j", ".\\o:.", "j"},

      {__LINE__, kPosix, "/", "/", "/", "/"},
      {__LINE__, kPosix, "/home//ana/./docs/..", "/home/ana", "/home", ".."},
      {__LINE__, kPosix, "/home", "/home", "/", "home"},
      {__LINE__, kPosix, "/../x/", "/x", "/", "x"},
      {__LINE__, kPosix, "a/b\\c", "a/b\\c", "a", "b\\c"},
      {__LINE__, kPosix, "rel/a/../../..", "..", ".", ".."},
      {__LINE__, kPosix, "", ".", ".", "."},
      {__LINE__, kPosix, "C:\\x", "C:\\x", ".", "C:\\x"},
      {__LINE__, kPosix, "//srv/share", "/srv/share", "/srv", "share"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(clean(c.in, c.style), c.clean);
    EXPECT_EQ(clean(c.clean, c.style), c.clean);  // the clean form names the same place
    EXPECT_EQ(dirOf(clean(c.in, c.style), c.style), c.dir);
    EXPECT_EQ(baseOf(c.in, c.style), c.base);
  }
}

TEST(Path, VolumesOfWindowsPathsOnly) {
  struct Case {
    int line;
    std::string in;
    size_t windows;
  };
  const Case cases[] = {
      {__LINE__, "C:", 2},           {__LINE__, "c:\\x", 2},          {__LINE__, "1:\\x", 0},
      {__LINE__, "\\\\srv\\sh", 8},  {__LINE__, "//srv/sh/x", 8},     {__LINE__, "\\\\srv\\", 0},
      {__LINE__, "\\\\srv", 0},      {__LINE__, "\\\\\\srv\\sh", 0},  {__LINE__, "\\\\?\\C:\\x", 0},
      {__LINE__, "\\\\.\\C:", 0},    {__LINE__, "\\x", 0},            {__LINE__, "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(volumeLength(c.in, kWin), c.windows);
    EXPECT_EQ(volumeLength(c.in, kPosix), 0u);
  }
}

TEST(Path, JoinCleans) {
  EXPECT_EQ(join("D:\\Apps\\", "Morvath Remote", kWin), "D:\\Apps\\Morvath Remote");
  EXPECT_EQ(join("C:/x", "../y/z.exe", kWin), "C:\\y\\z.exe");
  EXPECT_EQ(join("", "a/b", kWin), "a\\b");
  EXPECT_EQ(join("/tmp/", "x", kPosix), "/tmp/x");
  EXPECT_EQ(join("/tmp", "a\\b", kPosix), "/tmp/a\\b");
  EXPECT_EQ(join("", "", kPosix), ".");
}

TEST(Path, ComparesWindowsPathsAsWindowsDoes) {
  const std::string installed = "C:\\Program Files\\Morvath Remote\\Morvath Remote.exe";
  EXPECT_TRUE(sameWindowsPath("c:\\PROGRAM FILES\\morvath remote\\MORVATH REMOTE.EXE", installed));
  EXPECT_TRUE(sameWindowsPath("C:\\Program Files\\x\\..\\Morvath Remote\\.\\Morvath Remote.exe", installed));
  EXPECT_TRUE(sameWindowsPath("C:/Program Files//Morvath Remote/Morvath Remote.exe", installed));
  EXPECT_TRUE(sameWindowsPath("C:\\Arquivos de Programas\\AÇÃO\\a.exe", "c:\\arquivos de programas\\ação\\A.EXE"));
  EXPECT_FALSE(sameWindowsPath("C:\\Program Files\\Morvath Remote\\Morvath Remote.exe.novo", installed));
  EXPECT_FALSE(sameWindowsPath("D:\\Program Files\\Morvath Remote\\Morvath Remote.exe", installed));
  EXPECT_FALSE(sameWindowsPath("C:\\Users\\x\\Downloads\\Lumesdale.exe", installed));
  EXPECT_FALSE(sameWindowsPath("C:\\a\xC3\xB7", "C:\\a\xC3\x97"));  // U+00F7 and U+00D7 are no letters
}

}  // namespace
}  // namespace base
