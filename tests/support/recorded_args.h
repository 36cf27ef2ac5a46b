#pragma once

// The fake programs of the Linux tests write their arguments to a file,
// each ended by a NUL byte (printf '%s\0' "$@"); this reads them back.

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace testsupport {

inline std::vector<std::string> readRecordedArgs(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::vector<std::string> out;
  std::string a;
  while (std::getline(in, a, '\0')) out.push_back(a);
  return out;
}

}  // namespace testsupport
