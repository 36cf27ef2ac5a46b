// Elevation under Wine: the token reads as elevated and "runas" starts the
// program without a prompt, so the unit exe can start itself and read the
// exit code back.

#include <gtest/gtest.h>
#include <windows.h>

#include <cstdlib>
#include <string>

#include "platform/elevation.h"

namespace platform {
namespace {

constexpr wchar_t kExitFlag[] = L"--lumesdale-elevated-exit=";

// The copy started by the test below ends here with the code it was given,
// before any test runs.
[[maybe_unused]] const bool kChildExited = [] {
  const std::wstring line = GetCommandLineW();
  const size_t at = line.find(kExitFlag);
  if (at != std::wstring::npos) ExitProcess(static_cast<UINT>(std::wcstoul(line.c_str() + at + wcslen(kExitFlag), nullptr, 10)));
  return false;
}();

TEST(ElevationWin, TokenIsElevatedUnderWine) { EXPECT_TRUE(elevated()); }

TEST(ElevationWin, RunsItselfElevatedAndReturnsTheChildsExitCode) {
  for (std::uint32_t code : {0u, 7u, 3221225786u}) {
    SCOPED_TRACE(code);
    Result<std::uint32_t> r = runElevated("--gtest_filter=-* --lumesdale-elevated-exit=" + std::to_string(code));
    ASSERT_TRUE(r.ok()) << r.error().message();
    EXPECT_EQ(*r, code);
  }
}

}  // namespace
}  // namespace platform
