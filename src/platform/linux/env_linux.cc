/*
 * Reads and changes the process environment, copying each name and value into a std::string
 * because the C calls need a terminating null. lookupEnv keeps an unset variable apart from an
 * empty one; getEnv turns both into an empty string.
 */
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/env.h"

namespace platform {

std::optional<std::string> lookupEnv(std::string_view name) {
  const char* v = std::getenv(std::string(name).c_str());
  if (v == nullptr) return std::nullopt;
  return std::string(v);
}

std::string getEnv(std::string_view name) { return lookupEnv(name).value_or(""); }

Status setEnv(std::string_view name, std::string_view value) {
  if (::setenv(std::string(name).c_str(), std::string(value).c_str(), 1) != 0)
    return Error("definir " + std::string(name) + ": " + std::strerror(errno));
  return {};
}

Status unsetEnv(std::string_view name) {
  if (::unsetenv(std::string(name).c_str()) != 0)
    return Error("remover " + std::string(name) + ": " + std::strerror(errno));
  return {};
}

}  // namespace platform
