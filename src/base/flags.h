#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace base {

// What the caller does after parsing: go on, or end the process with
// `exitCode` after writing `text` to standard error.
struct ParseOutcome {
  bool proceed = true;
  int exitCode = 0;
  std::string text;  // error line and/or usage; empty when proceeding
};

// The command-line parser. Follows the common single- or double-dash rules
// that peers' tooling and users expect:
//   -name / --name                      a switch set to true
//   -name=true|false (also 1/0, t/f…)   a switch set explicitly
//   -name value / -name=value           a text option
//   "--" ends the options; so do "-" and the first argument that is not an
//   option. What follows is left in args() and otherwise ignored.
// An unknown option, a missing value or a bad switch value yields the error
// line and the usage with status 2; -h and -help (when not defined) the
// usage alone with status 0.
class FlagSet {
 public:
  // `program` names the program in the usage header ("Usage of <program>:").
  explicit FlagSet(std::string program) : program_(std::move(program)) {}

  // Binds an option to `*target`, which is set to the default at once.
  // Targets must outlive the parse.
  void text(std::string name, std::string* target, std::string defaultValue, std::string help);
  void flag(std::string name, bool* target, bool defaultValue, std::string help);

  // Parses the arguments that follow the program name. Options seen so far
  // keep the values they were given even when a later argument fails.
  ParseOutcome parse(const std::vector<std::string>& args);

  // The usage text: the header, then every option in name order.
  std::string usage() const;
  // The arguments after the options.
  const std::vector<std::string>& args() const { return rest_; }

 private:
  struct Option {
    bool isSwitch = false;
    std::string* text = nullptr;
    bool* flag = nullptr;
    std::string defaultValue;  // as printed: the text, or "true"/"false"
    std::string help;
  };
  ParseOutcome fail(const std::string& line) const;

  std::string program_;
  std::map<std::string, Option> options_;  // ordered: usage lists by name
  std::vector<std::string> rest_;
};

}  // namespace base
