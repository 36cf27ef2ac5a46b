#include "base/log.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace base {
namespace {

class RecordingOutput final : public LogOutput {
 public:
  bool console = false;
  std::vector<std::u16string> texts;
  std::vector<std::string> bytes;

  bool isConsole() override { return console; }
  void writeText(std::u16string_view t) override { texts.emplace_back(t); }
  void writeBytes(std::string_view b) override { bytes.emplace_back(b); }
};

// A console gets the line as UTF-16 text (each invalid byte one U+FFFD);
// a pipe or a file gets the very bytes.
TEST(Log, AConsoleGetsTheLineAsUtf16AndAnythingElseItsBytes) {
  struct Case {
    int line;
    std::string in;
    std::u16string text;
  };
  const Case cases[] = {
      {__LINE__, "2027/01/02 03:04:05 use wss:// para conexão pela internet\n",
       u"2027/01/02 03:04:05 use wss:// para conexão pela internet\n"},
      {__LINE__, "conectando…\n", u"conectando\u2026\n"},
      {__LINE__, "\xF0\x9F\x98\x80\n", u"\U0001F600\n"},  // two UTF-16 units
      {__LINE__, "a\xC3(\n", u"a\uFFFD(\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    RecordingOutput console;
    console.console = true;
    writeLogLine(console, c.in);
    EXPECT_EQ(console.texts, std::vector<std::u16string>{c.text});
    EXPECT_TRUE(console.bytes.empty());

    RecordingOutput pipe;
    writeLogLine(pipe, c.in);
    EXPECT_EQ(pipe.bytes, std::vector<std::string>{c.in});
    EXPECT_TRUE(pipe.texts.empty());
  }
}

}  // namespace
}  // namespace base
