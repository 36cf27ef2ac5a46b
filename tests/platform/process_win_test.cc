// Detached starts on Windows: reg.exe from the system folder writes its
// arguments into the registry, where the test reads them back.

#include <gtest/gtest.h>
#include <windows.h>

#include "base/utf8.h"
#include "platform/process.h"

namespace platform {
namespace {

constexpr wchar_t kKey[] = L"Software\\LumesdaleProcessTest";

std::optional<std::wstring> readValue(const wchar_t* name) {
  wchar_t data[512];
  DWORD size = sizeof data;
  if (RegGetValueW(HKEY_CURRENT_USER, kKey, name, RRF_RT_REG_SZ, nullptr, data, &size) != ERROR_SUCCESS)
    return std::nullopt;
  return std::wstring(data);
}

TEST(ProcessWin, StartsASystemProgramWithItsArgumentsVerbatim) {
  RegDeleteTreeW(HKEY_CURRENT_USER, kKey);
  const std::string value = "dois  espaços \"aspas\" \\fim\\ ção";
  Status st = startDetached("reg", {"add", "HKCU\\Software\\LumesdaleProcessTest", "/v", "dado", "/d", value, "/f"});
  ASSERT_TRUE(st.ok()) << st.error().message();
  std::optional<std::wstring> got;
  for (int i = 0; i < 500 && !got; ++i) {
    got = readValue(L"dado");
    if (!got) Sleep(20);
  }
  RegDeleteTreeW(HKEY_CURRENT_USER, kKey);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(base::narrow(*got), value);
}

TEST(ProcessWin, ReportsAProgramThatCannotStart) {
  Status st = startDetached("lumesdale-sem-programa", {});
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().message(), "iniciar lumesdale-sem-programa: o programa não pôde ser iniciado");
}

TEST(ProcessWin, StartsNoBrowserForAnAddressRundll32WouldCut) {
  Status st = openInDefaultBrowser("https://lumesdale.example/download/Lumesdale.exe \"x\"");
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().message(), "iniciar rundll32: endereço inválido");
}

}  // namespace
}  // namespace platform
