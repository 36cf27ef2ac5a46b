#include "wire/message.h"

#include <gtest/gtest.h>

namespace wire {
namespace {

TEST(MessageJson, WritesNonEmptyKeysInFieldOrder) {
  struct Case {
    int line;
    Message in;
    std::string json;
  };
  const Case cases[] = {
      {__LINE__, {}, R"({"type":""})"},
      {__LINE__, {.Type = "viewer_left"}, R"({"type":"viewer_left"})"},
      {__LINE__, {.Type = "input", .X = 0, .Y = -3}, R"({"type":"input","y":-3})"},
      {__LINE__, {.Type = "chat", .Text = "<b>&</b>"},
       R"({"type":"chat","text":"\u003cb\u003e\u0026\u003c/b\u003e"})"},
      // Standalone copy: no "installed" key at all.
      {__LINE__,
       {.Type = "register", .Id = "123456789012", .Code = "tok", .AccessKey = "k",
        .Platform = "windows", .Name = "PC-01", .Fp = {"a", "b"}, .Version = "0.8.12"},
       R"({"type":"register","id":"123456789012","code":"tok","accessKey":"k",)"
       R"("platform":"windows","name":"PC-01","fp":["a","b"],"version":"0.8.12"})"},
      {__LINE__,
       {.Type = "register", .Id = "123456789012", .Platform = "windows", .Installed = true},
       R"({"type":"register","id":"123456789012","platform":"windows","installed":true})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(toJson(c.in), c.json);
  }
}

TEST(MessageJson, EveryFieldRoundTripsInOrder) {
  Message m{.Type = "t", .Id = "i", .Code = "c", .AccessKey = "ak", .Action = "a", .Key = "k",
            .Text = "tx", .X = 1, .Y = 2, .Delta = -3, .Width = 4, .Height = 5,
            .Platform = "p", .Connected = true, .Configured = true, .Relay = "r", .Error = "e",
            .Sid = "s", .Pub = "pb", .Confirm = "cf", .Token = "tk", .Name = "n",
            .Caps = agentCaps(), .Size = 9223372036854775807, .Installed = true,
            .CanInstall = true, .Unattended = true, .Trusted = true, .Fp = {"f"},
            .Version = "v", .Monitors = 2, .Monitor = 1, .Remaining = 7, .Url = "u"};
  const std::string json = toJson(m);
  EXPECT_EQ(json,
            R"({"type":"t","id":"i","code":"c","accessKey":"ak","action":"a","key":"k",)"
            R"("text":"tx","x":1,"y":2,"delta":-3,"width":4,"height":5,"platform":"p",)"
            R"("connected":true,"configured":true,"relay":"r","error":"e","sid":"s",)"
            R"("pub":"pb","confirm":"cf","token":"tk","name":"n",)"
            R"("caps":["ack","file","clipboard","monitors","download","chat"],)"
            R"("size":9223372036854775807,"installed":true,"canInstall":true,)"
            R"("unattended":true,"trusted":true,"fp":["f"],"version":"v","monitors":2,)"
            R"("monitor":1,"remaining":7,"url":"u"})");
  Result<Message> back = fromJson(json);
  ASSERT_TRUE(back.ok()) << back.error().message();
  EXPECT_EQ(*back, m);
}

TEST(MessageJson, ReadsKeysWithoutRegardToCase) {
  struct Case {
    int line;
    std::string json;
    Message want;
  };
  const Case cases[] = {
      {__LINE__, R"({"TYPE":"viewer_left"})", {.Type = "viewer_left"}},
      {__LINE__, R"({"Type":"a","type":"b"})", {.Type = "b"}},
      // Later key wins, even when an exact match came first.
      {__LINE__, R"({"type":"a","TYPE":"b"})", {.Type = "b"}},
      {__LINE__, R"({"Type":"x","type":"y","Type":"z"})", {.Type = "z"}},
      {__LINE__, R"({"canINSTALL":true,"accesskey":"k","Url":"u"})",
       {.AccessKey = "k", .CanInstall = true, .Url = "u"}},
      // Unknown keys are ignored whatever their value; null leaves a field empty.
      {__LINE__, R"({"type":"ack","extra":{"a":[1.5,"x"]},"x":null,"caps":null,"text":null})",
       {.Type = "ack"}},
      {__LINE__, R"({"text":"a","text":null})", {.Text = "a"}},
      {__LINE__, R"({"caps":["a",null],"caps":["b"]})", {.Caps = {"b"}}},
      {__LINE__, R"({"fp":["a",null]})", {.Fp = {"a", ""}}},
      {__LINE__, R"({"x":-9223372036854775808,"y":9223372036854775807,"size":-0})",
       {.X = INT64_MIN, .Y = INT64_MAX}},
      {__LINE__, " \n{\"type\":\"ack\"}\r\n\t ", {.Type = "ack"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    Result<Message> r = fromJson(c.json);
    ASSERT_TRUE(r.ok()) << r.error().message();
    EXPECT_EQ(*r, c.want);
  }
}

TEST(MessageJson, RefusesWrongTypesAndNonObjects) {
  struct Case {
    int line;
    std::string json;
    std::string error;
  };
  // Integer fields take only integer literals in the 64-bit range, so 1.0 and 1e3 fail, as do the
  // values one past either limit. Errors name the field by its own spelling, not the sender's: "X"
  // is reported as x. One wrong element spoils a whole array.
  const Case cases[] = {
      {__LINE__, R"({"type":"input","x":"1"})", "campo x: tipo inválido"},
      {__LINE__, R"({"x":1.0})", "campo x: tipo inválido"},
      {__LINE__, R"({"X":1e3})", "campo x: tipo inválido"},
      {__LINE__, R"({"size":9223372036854775808})", "campo size: tipo inválido"},
      {__LINE__, R"({"size":-9223372036854775809})", "campo size: tipo inválido"},
      {__LINE__, R"({"type":1})", "campo type: tipo inválido"},
      {__LINE__, R"({"installed":1})", "campo installed: tipo inválido"},
      {__LINE__, R"({"installed":"true"})", "campo installed: tipo inválido"},
      {__LINE__, R"({"caps":"ack"})", "campo caps: tipo inválido"},
      {__LINE__, R"({"caps":["ack",1]})", "campo caps: tipo inválido"},
      {__LINE__, R"({"type":"ok","x":{}})", "campo x: tipo inválido"},
      {__LINE__, "[]", "json: objeto esperado"},
      {__LINE__, "null", "json: objeto esperado"},
      {__LINE__, R"("type")", "json: objeto esperado"},
      {__LINE__, "", "json inválido"},
      {__LINE__, "not json", "json inválido"},
      {__LINE__, R"({"type":"a",})", "json inválido"},
      {__LINE__, R"({"type":"a"} {"type":"b"})", "json inválido"},
      {__LINE__, R"({"type":"a"}x)", "json inválido"},
      {__LINE__, "{\"type\":\"a\nb\"}", "json inválido"},  // raw control character
      {__LINE__, "\xEF\xBB\xBF{}", "json inválido"},        // byte-order mark
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    Result<Message> r = fromJson(c.json);
    // Stops the test before error() is called on a result that holds a message.
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), c.error);
  }
}

TEST(MessageJson, PrefixIgnoresWhatFollowsTheFirstValue) {
  // The first three inputs would be refused by fromJson; the last, with only a line break after
  // the object, is accepted by both.
  for (const std::string json :
       {R"({"type":"a"} {"type":"b"})", R"({"type":"a"}garbage)", R"({"type":"a"}})",
        "{\"type\":\"a\"}\n"}) {
    Result<Message> r = fromJsonPrefix(json);
    ASSERT_TRUE(r.ok()) << json;
    EXPECT_EQ(r->Type, "a");
  }
  // Leniency covers only what comes after the first value. That value must still be complete, and
  // its fields must still have the right types.
  EXPECT_FALSE(fromJsonPrefix("").ok());
  EXPECT_FALSE(fromJsonPrefix(R"({"type":)").ok());
  EXPECT_EQ(fromJsonPrefix(R"({"x":"1"} trailing)").error().message(), "campo x: tipo inválido");
}

TEST(MessageJson, InvalidUtf8BecomesReplacementOnBothSides) {
  // The literal is split before "b" because a hex escape takes in every hex digit that follows, so
  // \xAFb would be read as one number. The key with the bad byte no longer matches any field and
  // is ignored like other unknown keys.
  Result<Message> r = fromJson("{\"text\":\"a\xFF\xC0\xAF" "b\",\"na\xFFme\":\"x\"}");
  ASSERT_TRUE(r.ok()) << r.error().message();
  // Three bad bytes give three replacement characters; C0 AF is not merged into one.
  EXPECT_EQ(r->Text, "a\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD" "b");
  EXPECT_EQ(toJson({.Type = "chat", .Text = "a\xFF" "b"}), R"({"type":"chat","text":"a\ufffdb"})");
  // Escaped surrogates: a pair decodes, a lone one becomes U+FFFD.
  r = fromJson(R"({"text":"\ud83d\ude00|\ud800|\udc00x|\ud800\u0041"})");
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(r->Text, "\xF0\x9F\x98\x80|\xEF\xBF\xBD|\xEF\xBF\xBDx|\xEF\xBF\xBD" "A");
}

TEST(MessageJson, AgentCapsInAnnouncedOrder) {
  // The same list is spelled out in the round-trip test, so a new capability or another order must
  // be entered there as well.
  EXPECT_EQ(agentCaps(),
            (std::vector<std::string>{"ack", "file", "clipboard", "monitors", "download", "chat"}));
  EXPECT_EQ(toJson({.Type = "screen", .Caps = agentCaps()}),
            R"({"type":"screen","caps":["ack","file","clipboard","monitors","download","chat"]})");
}

}  // namespace
}  // namespace wire
