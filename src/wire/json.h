#pragma once

// The JSON rules every record of ours shares with its peers: a compact
// writer with fixed key order and escapes, and a reader that matches keys
// in document order, exactly or else without regard to ASCII case, the
// later key winning. Records (Message, identity, listings, panel bodies)
// build on these instead of serialising nlohmann values, whose escapes and
// key handling differ from what the peers expect.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"

namespace wire {

using Json = nlohmann::ordered_json;

// Appends s as a JSON string: quotes and backslashes escaped, \n \r \t as
// short escapes, other control characters as \u00XX, < > & as \u003c
// \u003e \u0026, U+2028 and U+2029 as escapes, each invalid UTF-8 byte as
// \ufffd, everything else as UTF-8.
void writeJsonString(std::string& out, std::string_view s);

// Whether a writer leaves a key out when its value is empty ("", 0, false,
// empty list).
enum class Empty { kWrite, kOmit };

// Builds one compact JSON object, keys in call order.
class ObjectWriter {
 public:
  ObjectWriter() : out_("{") {}

  void text(std::string_view key, std::string_view value, Empty empty = Empty::kWrite);
  void boolean(std::string_view key, bool value, Empty empty = Empty::kWrite);
  void int64(std::string_view key, int64_t value, Empty empty = Empty::kWrite);
  // An empty list is written as [] (or left out with Empty::kOmit).
  void texts(std::string_view key, const std::vector<std::string>& value,
             Empty empty = Empty::kWrite);
  // A value already in JSON form (a nested object or array, or null).
  void raw(std::string_view key, std::string_view json);

  // The finished object; the writer is spent afterwards.
  std::string finish();

 private:
  void key(std::string_view k);
  std::string out_;
  bool first_ = true;
};

// Parses one JSON value. Invalid UTF-8 bytes become U+FFFD (one per byte)
// and an escaped unpaired surrogate becomes U+FFFD, as peers do; a leading
// byte-order mark is refused. With allowTrailing the first value is taken
// and anything after it ignored; without it only white space may follow.
// Duplicate keys are kept, in document order, for ObjectReader; read
// objects through it rather than operator[], which sees only the first of
// them. Errors: "json inválido".
Result<Json> parseJson(std::string_view text, bool allowTrailing);
// The same, refusing any value but an object ("json: objeto esperado").
Result<Json> parseJsonObject(std::string_view text, bool allowTrailing);

// Binds a record's fields by JSON name, then reads an object into them.
// Keys are taken in document order; each lands on the field whose name
// matches exactly, else on the first bound field whose name matches without
// regard to ASCII case; a later key overwrites an earlier one; unknown keys
// are ignored; null leaves a field as it is. A value of the wrong JSON type
// refuses the whole object: "campo <name>: tipo inválido".
//
//   ObjectReader r;
//   r.text("to", p.To);
//   r.boolean("healthy", p.Healthy);
//   Status s = r.read(json);
class ObjectReader {
 public:
  using Custom = std::function<Status(const Json& value)>;

  void text(std::string name, std::string& field);
  void boolean(std::string name, bool& field);
  // Only integer literals within the signed 64-bit range: 1.0, 1e3 and "1"
  // are type errors.
  void int64(std::string name, int64_t& field);
  // An array of strings; a null element gives "".
  void texts(std::string name, std::vector<std::string>& field);
  // Any other value (nested objects, times): called with the non-null
  // value; an error it returns refuses the object as it is.
  void custom(std::string name, Custom read);

  // Error "json: objeto esperado" when value is not an object.
  Status read(const Json& value) const;

 private:
  struct Field {
    std::string name;
    Custom read;
  };
  const Field* find(std::string_view key) const;
  std::vector<Field> fields_;
};

// "campo <name>: tipo inválido", for custom readers.
Error typeError(std::string_view name);

}  // namespace wire
