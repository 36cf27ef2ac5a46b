#pragma once

#include <optional>
#include <string>
#include <utility>

#include "platform/env.h"

namespace testsupport {

// Sets (or with std::nullopt unsets) one environment variable for the life
// of the object and puts the previous value back afterwards, through the
// same environment the product reads. Environment changes are
// process-wide: use it only in tests that start no threads which read the
// environment meanwhile.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, const std::optional<std::string>& value)
      : name_(std::move(name)), old_(platform::lookupEnv(name_)) {
    put(value);
  }
  ~ScopedEnv() { put(old_); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  void put(const std::optional<std::string>& value) {
    if (value) {
      (void)platform::setEnv(name_, *value);
    } else {
      (void)platform::unsetEnv(name_);
    }
  }

  std::string name_;
  std::optional<std::string> old_;
};

}  // namespace testsupport
