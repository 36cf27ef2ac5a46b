#include "wire/json.h"

#include <cstdio>
#include <limits>

#include "base/ascii.h"
#include "base/hex.h"
#include "base/utf8.h"

namespace wire {
namespace {

// Peers refuse nesting deeper than this; so do we.
constexpr size_t kMaxDepth = 10000;

const Error& invalidJson() {
  static const Error e("json inválido");
  return e;
}

const Error& notAnObject() {
  static const Error e("json: objeto esperado");
  return e;
}

// The code unit of a "\uXXXX" escape at s[i], or -1.
int escapedUnit(std::string_view s, size_t i) {
  if (i + 6 > s.size() || s[i] != '\\' || s[i + 1] != 'u') return -1;
  int v = 0;
  for (size_t k = i + 2; k < i + 6; ++k) {
    int d = base::hexDigitValue(s[k]);
    if (d < 0) return -1;
    v = v * 16 + d;
  }
  return v;
}

// Rewrites the text the way peers read it before nlohmann sees it: each
// invalid UTF-8 byte becomes U+FFFD and an escaped surrogate that does not
// pair becomes \ufffd (nlohmann refuses both). Everything else, syntax
// errors included, passes through for the parser to judge.
std::string normalize(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  // Escapes have a meaning only inside strings, so a backslash outside one is copied as it is and
  // left for the parser to refuse.
  bool inString = false;
  for (size_t i = 0; i < s.size();) {
    const char c = s[i];
    if (static_cast<unsigned char>(c) >= 0x80) {
      // decodeRune moves i past what it read, so this branch has no step of its own.
      base::appendUtf8(out, base::decodeRune(s, i));
      continue;
    }
    if (!inString) {
      if (c == '"') inString = true;
      out.push_back(c);
      ++i;
      continue;
    }
    if (c == '"') {
      inString = false;
      out.push_back(c);
      ++i;
      continue;
    }
    if (c != '\\') {
      out.push_back(c);
      ++i;
      continue;
    }
    const int unit = escapedUnit(s, i);
    if (unit >= 0xD800 && unit <= 0xDFFF) {
      const int low = unit <= 0xDBFF ? escapedUnit(s, i + 6) : -1;
      if (low >= 0xDC00 && low <= 0xDFFF) {
        out.append(s.substr(i, 12));
        i += 12;
      } else {
        out.append("\\ufffd");
        i += 6;
      }
      continue;
    }
    // Any other escape: copy the backslash and the escaped character so a
    // "\"" does not end the string here.
    const size_t n = i + 1 < s.size() ? 2 : 1;
    out.append(s.substr(i, n));
    i += n;
  }
  return out;
}

// Builds the parsed value like nlohmann's own DOM parser, but appends object
// members instead of merging them, so duplicate keys stay in document order
// and the reader can let the later one win after case folding.
class DomBuilder {
 public:
  explicit DomBuilder(Json& root) : root_(root) {}

  bool null() { return put(Json(nullptr)); }
  bool boolean(bool v) { return put(Json(v)); }
  bool number_integer(Json::number_integer_t v) { return put(Json(v)); }
  bool number_unsigned(Json::number_unsigned_t v) { return put(Json(v)); }
  bool number_float(Json::number_float_t v, const Json::string_t&) { return put(Json(v)); }
  bool string(Json::string_t& v) { return put(Json(std::move(v))); }
  bool binary(Json::binary_t&) { return false; }
  bool start_object(size_t) { return open(Json::value_t::object); }
  bool key(Json::string_t& k) {
    // Held until the value arrives. For a nested container, place uses the key up when the
    // container opens, before the inner keys overwrite it.
    key_ = std::move(k);
    return true;
  }
  bool end_object() { return close(); }
  bool start_array(size_t) { return open(Json::value_t::array); }
  bool end_array() { return close(); }
  // Returning false makes sax_parse report failure instead of throwing.
  bool parse_error(size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

 private:
  bool open(Json::value_t type) {
    // False stops the parser, so text nested too deeply ends as the ordinary invalid-JSON error.
    // kMaxDepth containers may be open at once; the next one is refused.
    if (stack_.size() >= kMaxDepth) return false;
    Json* slot = place(Json(type));
    stack_.push_back(slot);
    return true;
  }
  bool close() {
    stack_.pop_back();
    return true;
  }
  bool put(Json v) {
    place(std::move(v));
    return true;
  }
  // Puts a finished value or a newly opened container where it belongs and returns its address
  // there. The addresses on stack_ stay valid because only the innermost open container grows: a
  // parent's storage cannot be reallocated until its child has closed.
  Json* place(Json v) {
    if (stack_.empty()) {
      root_ = std::move(v);
      return &root_;
    }
    Json* top = stack_.back();
    if (top->is_array()) {
      auto& arr = *top->get_ptr<Json::array_t*>();
      arr.push_back(std::move(v));
      return &arr.back();
    }
    // The ordered object is a vector of pairs underneath, and its own insertion would drop a
    // repeated key. Appending to the base container keeps all three members of
    // {"a":1,"A":2,"a":3}.
    auto& members = static_cast<Json::object_t::Container&>(*top->get_ptr<Json::object_t*>());
    members.emplace_back(std::move(key_), std::move(v));
    return &members.back().second;
  }

  Json& root_;
  std::vector<Json*> stack_;
  std::string key_;
};

}  // namespace

void writeJsonString(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  for (size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b >= 0x80) {
      const size_t start = i;
      const char32_t c = base::decodeRune(s, i);
      // The length tells the two cases apart: an invalid byte consumes 1 byte, while a genuine
      // U+FFFD in the text takes 3 and is copied unchanged.
      if (c == base::kReplacementChar && i - start == 1) {
        out.append("\\ufffd");
      } else if (c == 0x2028 || c == 0x2029) {
        // JavaScript reads these as line ends inside a script.
        out.append(c == 0x2028 ? "\\u2028" : "\\u2029");
      } else {
        out.append(s.substr(start, i - start));
      }
      continue;
    }
    ++i;
    switch (b) {
      case '"': out.append("\\\""); break;
      case '\\': out.append("\\\\"); break;
      case '\n': out.append("\\n"); break;
      case '\r': out.append("\\r"); break;
      case '\t': out.append("\\t"); break;
      // Escaped so the text is safe to embed in HTML.
      case '<': case '>': case '&':
        out.append("\\u00");
        out.push_back(kHex[b >> 4]);
        out.push_back(kHex[b & 15]);
        break;
      default:
        if (b < 0x20) {
          out.append("\\u00");
          out.push_back(kHex[b >> 4]);
          out.push_back(kHex[b & 15]);
        } else {
          out.push_back(static_cast<char>(b));
        }
    }
  }
  out.push_back('"');
}

void ObjectWriter::key(std::string_view k) {
  // The comma goes before every key but the first, so a method that omits its key must return
  // before calling this or a stray comma would remain.
  if (!first_) out_.push_back(',');
  first_ = false;
  writeJsonString(out_, k);
  out_.push_back(':');
}

void ObjectWriter::text(std::string_view k, std::string_view value, Empty empty) {
  if (empty == Empty::kOmit && value.empty()) return;
  key(k);
  writeJsonString(out_, value);
}

void ObjectWriter::boolean(std::string_view k, bool value, Empty empty) {
  if (empty == Empty::kOmit && !value) return;
  key(k);
  out_.append(value ? "true" : "false");
}

void ObjectWriter::int64(std::string_view k, int64_t value, Empty empty) {
  if (empty == Empty::kOmit && value == 0) return;
  key(k);
  out_.append(std::to_string(value));
}

void ObjectWriter::texts(std::string_view k, const std::vector<std::string>& value, Empty empty) {
  if (empty == Empty::kOmit && value.empty()) return;
  key(k);
  out_.push_back('[');
  for (size_t i = 0; i < value.size(); ++i) {
    if (i > 0) out_.push_back(',');
    writeJsonString(out_, value[i]);
  }
  out_.push_back(']');
}

void ObjectWriter::raw(std::string_view k, std::string_view json) {
  key(k);
  // Nothing is checked or escaped here; the object is well formed only if the caller's text is.
  out_.append(json);
}

std::string ObjectWriter::finish() {
  out_.push_back('}');
  return std::move(out_);
}

Result<Json> parseJson(std::string_view text, bool allowTrailing) {
  // Peers treat a byte-order mark as an invalid character.
  if (text.starts_with("\xEF\xBB\xBF")) return invalidJson();
  const std::string normalized = normalize(text);
  Json root;
  DomBuilder builder(root);
  bool ok = false;
  try {
    ok = Json::sax_parse(normalized.begin(), normalized.end(), &builder,
                         Json::input_format_t::json, !allowTrailing);
  } catch (const std::exception&) {
    ok = false;
  }
  if (!ok) return invalidJson();
  return root;
}

Result<Json> parseJsonObject(std::string_view text, bool allowTrailing) {
  Result<Json> v = parseJson(text, allowTrailing);
  if (!v.ok()) return v;
  if (!v->is_object()) return notAnObject();
  return v;
}

Error typeError(std::string_view name) {
  return Error("campo " + std::string(name) + ": tipo inválido");
}

void ObjectReader::text(std::string name, std::string& field) {
  // The name itself is moved into custom, so the closure needs its own copy for the error text. It
  // holds the field by reference: the record must stay in place until read has run. The other
  // binders work the same way.
  std::string n = name;
  custom(std::move(name), [&field, n](const Json& v) -> Status {
    if (!v.is_string()) return typeError(n);
    field = v.get_ref<const std::string&>();
    return {};
  });
}

void ObjectReader::boolean(std::string name, bool& field) {
  std::string n = name;
  custom(std::move(name), [&field, n](const Json& v) -> Status {
    if (!v.is_boolean()) return typeError(n);
    field = v.get<bool>();
    return {};
  });
}

void ObjectReader::int64(std::string name, int64_t& field) {
  std::string n = name;
  custom(std::move(name), [&field, n](const Json& v) -> Status {
    // Non-negative literals arrive as unsigned, and is_number_integer is true for them too, so
    // this test must come first. 9223372036854775808 fits the unsigned type and is refused here;
    // -5 goes on to the signed branch.
    if (v.is_number_unsigned()) {
      const auto u = v.get<Json::number_unsigned_t>();
      if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return typeError(n);
      field = static_cast<int64_t>(u);
      return {};
    }
    // Integer literals too large for 64 bits arrive as floats and are
    // refused with every other float.
    if (!v.is_number_integer()) return typeError(n);
    field = v.get<Json::number_integer_t>();
    return {};
  });
}

void ObjectReader::texts(std::string name, std::vector<std::string>& field) {
  std::string n = name;
  custom(std::move(name), [&field, n](const Json& v) -> Status {
    if (!v.is_array()) return typeError(n);
    // Collected aside so that a bad element leaves the field untouched and a repeated key replaces
    // the list instead of extending it.
    std::vector<std::string> out;
    out.reserve(v.size());
    for (const Json& e : v) {
      if (e.is_null()) {
        out.emplace_back();
      } else if (e.is_string()) {
        out.push_back(e.get_ref<const std::string&>());
      } else {
        return typeError(n);
      }
    }
    field = std::move(out);
    return {};
  });
}

void ObjectReader::custom(std::string name, Custom read) {
  fields_.push_back(Field{std::move(name), std::move(read)});
}

const ObjectReader::Field* ObjectReader::find(std::string_view key) const {
  // Two full passes, so an exact name wins even over a case-insensitive match bound earlier. With
  // "ID" and "id" bound in that order, "id" finds the second and "Id" the first.
  for (const Field& f : fields_)
    if (f.name == key) return &f;
  for (const Field& f : fields_)
    if (base::equalFoldAscii(f.name, key)) return &f;
  return nullptr;
}

Status ObjectReader::read(const Json& value) const {
  if (!value.is_object()) return notAnObject();
  // Iterating the member list directly visits duplicate keys too.
  for (const auto& [key, v] : *value.get_ptr<const Json::object_t*>()) {
    const Field* f = find(key);
    // A null does not undo an earlier value: {"id":"a","ID":null} leaves "a".
    if (f == nullptr || v.is_null()) continue;
    // Fields met before the failing one are already written, so after an error the record is half
    // filled and should be dropped.
    if (Status s = f->read(v); !s.ok()) return s;
  }
  return {};
}

}  // namespace wire
