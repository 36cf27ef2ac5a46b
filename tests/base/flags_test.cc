/*
 * Checks the command line parser through its results: the variables it fills, the arguments left
 * over, and the outcome that says whether to go on, with which exit code and what text.
 * `parseWith` declares the same four options for the parsing tests, so their rows differ only in
 * the arguments. Bad input must end with status 2 and a help request with status 0, both showing
 * the usage text. The last test declares its own options to fix the layout of that text.
 */
#include "base/flags.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct Parsed {
  std::string relay;
  std::string listen;
  bool quiet = false;
  bool v = false;
  base::ParseOutcome outcome;
  std::vector<std::string> rest;
};

// The option set receives pointers into `p`, so `p` is declared first and outlives it. The
// leftover arguments can be read only after `parse`.
Parsed parseWith(const std::vector<std::string>& args) {
  Parsed p;
  base::FlagSet fs("prog");
  fs.text("relay", &p.relay, "", "relay address");
  // `p.listen` starts out empty, so the address expected in rows without "-listen" can come only
  // from this default.
  fs.text("listen", &p.listen, "127.0.0.1:1", "listen `addr`");
  fs.flag("quiet", &p.quiet, false, "no output");
  fs.flag("v", &p.v, false, "verbose");
  p.outcome = fs.parse(args);
  p.rest = fs.args();
  return p;
}

TEST(FlagSet, AcceptsTheUsualForms) {
  struct Case {
    int line;
    std::vector<std::string> args;
    std::string relay, listen;
    bool quiet;
    std::vector<std::string> rest;
  };
  const Case cases[] = {
      {__LINE__, {}, "", "127.0.0.1:1", false, {}},
      {__LINE__, {"-relay", "wss://a"}, "wss://a", "127.0.0.1:1", false, {}},
      {__LINE__, {"--relay", "wss://a"}, "wss://a", "127.0.0.1:1", false, {}},
      {__LINE__, {"-relay=wss://a=b"}, "wss://a=b", "127.0.0.1:1", false, {}},
      {__LINE__, {"--listen=", "-quiet"}, "", "", true, {}},
      // A text option takes the next argument even when it looks like an option.
      {__LINE__, {"-relay", "-quiet"}, "-quiet", "127.0.0.1:1", false, {}},
      {__LINE__, {"-quiet"}, "", "127.0.0.1:1", true, {}},
      {__LINE__, {"--quiet=true"}, "", "127.0.0.1:1", true, {}},
      {__LINE__, {"-quiet=1"}, "", "127.0.0.1:1", true, {}},
      {__LINE__, {"-quiet", "-quiet=False"}, "", "127.0.0.1:1", false, {}},
      {__LINE__, {"-quiet=t", "-quiet=F"}, "", "127.0.0.1:1", false, {}},
      // A switch never consumes the next argument; "false" ends the options.
      {__LINE__, {"-quiet", "false", "-relay", "x"}, "", "127.0.0.1:1", true, {"false", "-relay", "x"}},
      {__LINE__, {"-quiet", "--", "-relay", "x"}, "", "127.0.0.1:1", true, {"-relay", "x"}},
      {__LINE__, {"word", "-bogus"}, "", "127.0.0.1:1", false, {"word", "-bogus"}},
      {__LINE__, {"-", "-bogus"}, "", "127.0.0.1:1", false, {"-", "-bogus"}},
      {__LINE__, {"-relay", "a", "-relay", "b"}, "b", "127.0.0.1:1", false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    Parsed p = parseWith(c.args);
    EXPECT_TRUE(p.outcome.proceed);
    EXPECT_EQ(p.outcome.text, "");
    EXPECT_EQ(p.relay, c.relay);
    EXPECT_EQ(p.listen, c.listen);
    EXPECT_EQ(p.quiet, c.quiet);
    EXPECT_EQ(p.rest, c.rest);
  }
}

TEST(FlagSet, RefusesWithStatusTwoAndUsage) {
  struct Case {
    int line;
    std::vector<std::string> args;
    std::string firstLine;
  };
  // Messages show the name with one dash and without its value, so "--bogus=1" is reported as
  // "-bogus". Names are case-sensitive, and a text option in last place has nothing to take as its
  // value.
  const Case cases[] = {
      {__LINE__, {"-bogus"}, "flag provided but not defined: -bogus"},
      {__LINE__, {"--bogus=1"}, "flag provided but not defined: -bogus"},
      {__LINE__, {"-quiet", "-relay"}, "flag needs an argument: -relay"},
      {__LINE__, {"-quiet=yes"}, "invalid boolean value \"yes\" for -quiet: parse error"},
      {__LINE__, {"-quiet="}, "invalid boolean value \"\" for -quiet: parse error"},
      {__LINE__, {"---relay"}, "bad flag syntax: ---relay"},
      {__LINE__, {"-=x"}, "bad flag syntax: -=x"},
      {__LINE__, {"-Relay", "x"}, "flag provided but not defined: -Relay"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    Parsed p = parseWith(c.args);
    EXPECT_FALSE(p.outcome.proceed);
    EXPECT_EQ(p.outcome.exitCode, 2);
    // Only the text before the first line break is compared, because the usage follows the error.
    EXPECT_EQ(p.outcome.text.substr(0, p.outcome.text.find('\n')), c.firstLine);
    // The leading line break in the search makes sure that the usage starts on a line of its own.
    EXPECT_NE(p.outcome.text.find("\nUsage of prog:\n"), std::string::npos);
  }
}

TEST(FlagSet, HelpPrintsUsageWithStatusZero) {
  for (std::string arg : {"-h", "--h", "-help", "--help", "-help=1"}) {
    SCOPED_TRACE(arg);
    // The unknown option after the help request must not turn the result into an error: parsing
    // stops at the request.
    Parsed p = parseWith({"-quiet", arg, "-bogus"});
    EXPECT_FALSE(p.outcome.proceed);
    EXPECT_EQ(p.outcome.exitCode, 0);
    // Searching backwards from position 0 can match only at the start, so no error line may
    // precede the usage.
    EXPECT_EQ(p.outcome.text.rfind("Usage of prog:\n", 0), 0u);
  }
}

TEST(FlagSet, UsageListsOptionsByNameWithDefaults) {
  std::string a, b;
  bool x = false, y = true;
  base::FlagSet fs("prog");
  fs.text("zeta", &a, "", "zeta help");
  fs.text("alpha", &b, "a \"q\"", "multi\nline `file` help");
  fs.flag("x", &x, false, "one letter");
  fs.flag("yes", &y, true, "defaults on");
  // The options are declared out of order but listed by name. The word in backquotes, `file`,
  // replaces "string" as the name of the value and loses its quotes in the help. A one-letter
  // switch keeps its help on the same line, and further lines of help are indented alike. Defaults
  // that are empty or false are not shown; a text default is quoted, with its inner quotes
  // escaped.
  EXPECT_EQ(fs.usage(),
            "Usage of prog:\n"
            "  -alpha file\n"
            "    \tmulti\n"
            "    \tline file help (default \"a \\\"q\\\"\")\n"
            "  -x\tone letter\n"
            "  -yes\n"
            "    \tdefaults on (default true)\n"
            "  -zeta string\n"
            "    \tzeta help\n");
}

}  // namespace
