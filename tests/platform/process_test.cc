// The command line that hands an address to the default browser on
// Windows, checked on every build: rundll32 reads that line itself.

#include "platform/process.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

TEST(DefaultBrowserCommandLine, QuotesOnlyTheProgram) {
  struct Case {
    int line;
    std::string folder;
    std::string url;
    std::string want;
  };
  const Case cases[] = {
      // The panel address, token in the fragment.
      {__LINE__, "C:\\windows\\system32",
       "http://127.0.0.1:47823/#k=0123456789abcdef0123456789abcdef0123456789abcdef",
       "\"C:\\windows\\system32\\rundll32.exe\" url.dll,FileProtocolHandler "
       "http://127.0.0.1:47823/#k=0123456789abcdef0123456789abcdef0123456789abcdef"},
      // The executable address of a manifest.
      {__LINE__, "C:\\Windows\\System32", "https://lumesdale.example/download/Lumesdale.exe",
       "\"C:\\Windows\\System32\\rundll32.exe\" url.dll,FileProtocolHandler "
       "https://lumesdale.example/download/Lumesdale.exe"},
      {__LINE__, "D:\\Sistema Operacional\\system32\\", "https://a.example/x?y=1&z=%20",
       "\"D:\\Sistema Operacional\\system32\\rundll32.exe\" url.dll,FileProtocolHandler "
       "https://a.example/x?y=1&z=%20"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    Result<std::string> line = defaultBrowserCommandLine(c.folder, c.url);
    ASSERT_TRUE(line.ok()) << line.error().message();
    EXPECT_EQ(*line, c.want);
  }
}

TEST(DefaultBrowserCommandLine, RefusesAddressesThatWouldNeedQuoting) {
  const std::string refused[] = {
      "",
      "https://a.example/dois espaços",
      "https://a.example/\"x\"",
      "https://a.example/x\ty",
      "https://a.example/x\r\n",
      std::string("https://a\0b", 11),
      "https://a.example/\x7f",
      "https://a.example/\xc2\x85",  // U+0085, a C1 control
  };
  for (const std::string& url : refused) {
    SCOPED_TRACE(url);
    Result<std::string> line = defaultBrowserCommandLine("C:\\windows\\system32", url);
    ASSERT_FALSE(line.ok());
    EXPECT_EQ(line.error().message(), "endereço inválido");
  }
}

}  // namespace
}  // namespace platform
