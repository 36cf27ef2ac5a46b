/*
 * Tests the JSON layer beneath the message and manifest formats: string escaping, the object
 * writer, the object reader that binds keys to variables, and the parser's nesting limit. The
 * writer and the reader are tested separately, each against literal JSON text.
 */
#include "wire/json.h"

#include <gtest/gtest.h>

namespace wire {
namespace {

TEST(JsonString, EscapesWhatPeersExpect) {
  struct Case {
    int line;
    std::string in, out;
  };
  const Case cases[] = {
      {__LINE__, "", R"("")"},
      {__LINE__, "a\"b\\c/", R"("a\"b\\c/")"},
      {__LINE__, "\n\r\t", R"("\n\r\t")"},
      {__LINE__, std::string("\x00\x01\x08\x0c\x1f\x7f", 6), R"("\u0000\u0001\u0008\u000c\u001f)" "\x7f\""},
      {__LINE__, "<a href=\"x\">&amp;", R"("\u003ca href=\"x\"\u003e\u0026amp;")"},
      {__LINE__, "\xE2\x80\xA8|\xE2\x80\xA9", R"("\u2028|\u2029")"},
      {__LINE__, "ação €\xF0\x9F\x98\x80", "\"ação €\xF0\x9F\x98\x80\""},
      {__LINE__, "\xFF\xED\xA0\x80!", R"("\ufffd\ufffd\ufffd\ufffd!")"},
      {__LINE__, "\xEF\xBF\xBD", "\"\xEF\xBF\xBD\""},  // a real U+FFFD is written as is
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    std::string out;
    writeJsonString(out, c.in);
    EXPECT_EQ(out, c.out);
  }
}

TEST(ObjectWriter, OmitsOnlyWhereAsked) {
  ObjectWriter w;
  w.text("a", "");
  w.text("b", "", Empty::kOmit);
  w.int64("c", 0);
  w.int64("d", 0, Empty::kOmit);
  w.boolean("e", false);
  w.boolean("f", false, Empty::kOmit);
  w.texts("g", {});
  w.texts("h", {}, Empty::kOmit);
  w.raw("i", R"({"j":null})");
  // Keys appear in call order; b, d, f and h are gone because they were empty and marked kOmit.
  // The raw value goes in as given, with its null kept.
  EXPECT_EQ(w.finish(), R"({"a":"","c":0,"e":false,"g":[],"i":{"j":null}})");
}

struct Entry {
  std::string name;
  int64_t size = 0;
};

// A nested record read through custom(), as listings and manifests do.
TEST(ObjectReader, ReadsNestedRecordsAndFirstBoundFieldOnFold) {
  Result<Json> v = parseJsonObject(
      R"({"Entry":{"NAME":"a.txt","size":3},"id":"x","ID":"y","Id":"z","iD":"w"})", false);
  ASSERT_TRUE(v.ok()) << v.error().message();
  Entry e;
  std::string id, Id;
  ObjectReader r;
  r.custom("entry", [&](const Json& value) -> Status {
    ObjectReader sub;
    sub.text("name", e.name);
    sub.int64("size", e.size);
    return sub.read(value);
  });
  // An exact name wins over a folded one: "Id" has its own binding and takes z, while "id", "ID"
  // and "iD" write x, y and w in turn to the first.
  r.text("id", id);
  r.text("Id", Id);
  ASSERT_TRUE(r.read(*v).ok());
  EXPECT_EQ(e.name, "a.txt");
  EXPECT_EQ(e.size, 3);
  EXPECT_EQ(id, "w");  // "ID" and "iD" fold onto the first bound field
  EXPECT_EQ(Id, "z");

  Result<Json> bad = parseJsonObject(R"({"entry":[]})", false);
  ASSERT_TRUE(bad.ok());
  // The nested reader's error comes through the outer one unchanged, without a "campo entry"
  // prefix.
  EXPECT_EQ(r.read(*bad).error().message(), "json: objeto esperado");
}

TEST(ParseJson, DepthIsLimited) {
  // Only brackets the limit: 100 levels must parse and 10001 must not.
  const std::string deep = std::string(10001, '[') + std::string(10001, ']');
  EXPECT_FALSE(parseJson(deep, false).ok());
  const std::string fine = std::string(100, '[') + std::string(100, ']');
  EXPECT_TRUE(parseJson(fine, false).ok());
}

}  // namespace
}  // namespace wire
