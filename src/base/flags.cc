/*
 * Binds named options to caller-owned variables and fills them from the command line. Registration
 * writes each default to its target at once and records the option in options_; parse then looks
 * names up in that map, writes through the stored pointers and keeps the leftover arguments in
 * rest_. Its error outcomes go through fail, which appends the text that usage builds from the
 * same map. Options must be registered before parse runs, because an unknown name stops it.
 */
#include "base/flags.h"

#include <cstdio>

namespace base {
namespace {

// The accepted spellings of an explicit switch value.
bool parseSwitch(std::string_view s, bool* out) {
  static constexpr std::string_view kTrue[] = {"1", "t", "T", "TRUE", "true", "True"};
  static constexpr std::string_view kFalse[] = {"0", "f", "F", "FALSE", "false", "False"};
  for (std::string_view t : kTrue)
    if (s == t) return *out = true, true;
  for (std::string_view f : kFalse)
    if (s == f) return *out = false, true;
  return false;
}

// A text in double quotes with Go-style escapes, as the usage shows
// defaults and the error lines show values.
std::string quote(std::string_view s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        // Other control bytes become \x and two digits, so 0x1b prints as \x1b; bytes from 0x80 up
        // pass through, which keeps UTF-8 text readable.
        if (c < 0x20 || c == 0x7f) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\x%02x", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

// A name in back quotes inside the help text names the option's value in
// the usage; the quotes themselves are dropped.
void unquoteUsage(std::string& name, std::string& help) {
  // Without a pair of back quotes both strings stay as they were. With "write to `file` now", name
  // becomes "file" and help "write to file now".
  size_t i = help.find('`');
  if (i == std::string::npos) return;
  size_t j = help.find('`', i + 1);
  if (j == std::string::npos) return;
  name = help.substr(i + 1, j - i - 1);
  help = help.substr(0, i) + name + help.substr(j + 1);
}

std::string replaceAll(std::string s, std::string_view from, std::string_view to) {
  // The search resumes behind the inserted text, so a replacement that contains `from`, as a
  // newline plus indent does, is not matched again. `from` must not be empty.
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
    s.replace(at, from.size(), to);
  return s;
}

}  // namespace

void FlagSet::text(std::string name, std::string* target, std::string defaultValue, std::string help) {
  *target = defaultValue;
  // Registering a name again replaces its entry, and parse then writes only to the newer target.
  options_[std::move(name)] = Option{false, target, nullptr, std::move(defaultValue), std::move(help)};
}

void FlagSet::flag(std::string name, bool* target, bool defaultValue, std::string help) {
  *target = defaultValue;
  options_[std::move(name)] =
      Option{true, nullptr, target, defaultValue ? "true" : "false", std::move(help)};
}

std::string FlagSet::usage() const {
  std::string out = program_.empty() ? "Usage:\n" : "Usage of " + program_ + ":\n";
  for (const auto& [name, o] : options_) {
    std::string line = "  -" + name;
    std::string valueName = o.isSwitch ? "" : "string";
    std::string help = o.help;
    unquoteUsage(valueName, help);
    if (!valueName.empty()) line += " " + valueName;
    // A one-letter switch keeps its help on the same line.
    line += line.size() <= 4 ? "\t" : "\n    \t";
    line += replaceAll(help, "\n", "\n    \t");
    if (o.isSwitch) {
      // The default is printed only when it says something: a switch that starts false and a text
      // that starts empty show none.
      if (o.defaultValue != "false") line += " (default " + o.defaultValue + ")";
    } else if (!o.defaultValue.empty()) {
      line += " (default " + quote(o.defaultValue) + ")";
    }
    out += line + "\n";
  }
  return out;
}

ParseOutcome FlagSet::fail(const std::string& line) const {
  return ParseOutcome{false, 2, line + "\n" + usage()};
}

ParseOutcome FlagSet::parse(const std::vector<std::string>& args) {
  // rest_ is filled only on success, so after a failed parse args() is empty and holds nothing
  // from an earlier run.
  rest_.clear();
  size_t i = 0;
  for (; i < args.size(); ++i) {
    const std::string& s = args[i];
    if (s.size() < 2 || s[0] != '-') break;  // "-" and plain words end the options
    size_t dashes = s[1] == '-' ? 2 : 1;
    // Stepping past "--" keeps it out of rest_, whereas "-" or a plain word stays as the first
    // leftover.
    if (dashes == 2 && s.size() == 2) {  // "--"
      ++i;
      break;
    }
    std::string name = s.substr(dashes);
    if (name.empty() || name[0] == '-' || name[0] == '=') return fail("bad flag syntax: " + s);

    bool hasValue = false;
    std::string value;
    // Only the first '=' splits: "-a=b=c" gives name "a" and value "b=c". "-a=" counts as having
    // an empty value, so a text option does not take the next argument.
    if (size_t eq = name.find('=', 1); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name.resize(eq);
      hasValue = true;
    }

    auto it = options_.find(name);
    if (it == options_.end()) {
      // Checked after the lookup, so an option registered as "help" or "h" takes precedence.
      if (name == "help" || name == "h") return ParseOutcome{false, 0, usage()};
      return fail("flag provided but not defined: -" + name);
    }
    Option& o = it->second;
    if (o.isSwitch) {
      // A switch never takes the next argument: "-x false" sets x and ends
      // the options at "false".
      if (!hasValue) {
        *o.flag = true;
      } else if (!parseSwitch(value, o.flag)) {
        return fail("invalid boolean value " + quote(value) + " for -" + name + ": parse error");
      }
      continue;
    }
    if (!hasValue) {
      if (i + 1 >= args.size()) return fail("flag needs an argument: -" + name);
      // The next argument is taken whatever it looks like: "-name -x" stores "-x".
      value = args[++i];
    }
    *o.text = value;
  }
  rest_.assign(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
  return ParseOutcome{};
}

}  // namespace base
