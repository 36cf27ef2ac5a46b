#include "platform/update_files.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "base/utf8.h"
#include "support/eventually.h"
#include "support/temp_folder.h"

namespace {

HANDLE openFor(const std::string& path, DWORD access) {
  return CreateFileW(base::widen(path).c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                     OPEN_EXISTING, 0, nullptr);
}

TEST(CreateExclusive, ANewFileThatOnlyThisHandleReadsAndWritesButThatCanMove) {
  testsupport::TempFolder dir;
  const std::string part = dir.path("update.exe.part");
  Result<std::unique_ptr<platform::ExclusiveFile>> f = platform::createExclusive(part);
  ASSERT_TRUE(f.ok()) << f.error().message();
  ASSERT_TRUE((*f)->write("MZ and the rest").ok());

  // Nobody else may read or write it while it is checked.
  for (DWORD access : {DWORD{GENERIC_READ}, DWORD{GENERIC_WRITE}}) {
    HANDLE other = openFor(part, access);
    EXPECT_EQ(other, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    if (other != INVALID_HANDLE_VALUE) CloseHandle(other);
  }

  ASSERT_TRUE((*f)->rewind().ok());
  char buf[64];
  Result<size_t> n = (*f)->read(buf);
  ASSERT_TRUE(n.ok());
  EXPECT_EQ(std::string(buf, *n), "MZ and the rest");

  // Moved into place while still open, as the swap does before closing it.
  const std::string exe = dir.path("Morvath Remote.exe");
  EXPECT_TRUE(MoveFileExW(base::widen(part).c_str(), base::widen(exe).c_str(), MOVEFILE_REPLACE_EXISTING));
  EXPECT_TRUE((*f)->close().ok());
  EXPECT_TRUE((*f)->close().ok());
  EXPECT_EQ(dir.read("Morvath Remote.exe"), "MZ and the rest");
}

TEST(CreateExclusive, AnExistingFileIsNeverOpened) {
  testsupport::TempFolder dir;
  dir.write("update.exe.part", "left over");
  Result<std::unique_ptr<platform::ExclusiveFile>> f = platform::createExclusive(dir.path("update.exe.part"));
  ASSERT_FALSE(f.ok());
  EXPECT_TRUE(f.error().message().starts_with("criar " + dir.path("update.exe.part") + ": ")) << f.error().message();
  EXPECT_EQ(dir.read("update.exe.part"), "left over");
}

// The program started is a copy of the Wine tests' fake_edge, which writes
// its arguments beside itself.
TEST(StartWatchdog, StartsThePreviousExecutableWithTheWatchdogFlag) {
  wchar_t self[MAX_PATH];
  const DWORD len = GetModuleFileNameW(nullptr, self, MAX_PATH);
  const std::filesystem::path recorder = std::filesystem::path(std::wstring(self, len)).parent_path() / L"fake_edge.exe";
  if (!std::filesystem::exists(recorder)) GTEST_SKIP() << "fake_edge.exe is not built beside the tests";
  testsupport::TempFolder dir;
  const std::string old = dir.path("Morvath Remote.exe.old");
  std::filesystem::copy_file(recorder, platform::fsPath(old));

  ASSERT_TRUE(platform::startWatchdog(old).ok());
  std::string args;
  ASSERT_TRUE(testsupport::eventually([&] {
    for (const std::string& name : dir.names()) {
      if (name.starts_with("launch-") && name.ends_with(".txt")) args = dir.read(name);
    }
    return !args.empty();
  }));
  EXPECT_EQ(args, old + "\n--update-watchdog\n");
}

TEST(StartWatchdog, AMissingProgramIsAnError) {
  testsupport::TempFolder dir;
  Status s = platform::startWatchdog(dir.path("missing.exe.old"));
  ASSERT_FALSE(s.ok());
  EXPECT_TRUE(s.error().message().starts_with("iniciar " + dir.path("missing.exe.old") + ": ")) << s.error().message();
}

}  // namespace
