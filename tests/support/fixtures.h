#pragma once

#include <fstream>
#include <sstream>
#include <string>

namespace testsupport {

// Path of a file in tests/fixtures. The Windows test exe runs under Wine
// from its build folder, where the fixtures are copied beside it.
inline std::string fixturePath(const std::string& name) {
#ifdef _WIN32
  return "fixtures/" + name;
#else
  return std::string(LUMESDALE_FIXTURES) + "/" + name;
#endif
}

inline std::string readFixture(const std::string& name) {
  std::ifstream in(fixturePath(name), std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace testsupport
