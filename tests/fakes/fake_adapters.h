#pragma once

#include <optional>
#include <vector>

#include "platform/adapters.h"

namespace fakes {

class FakeAdapters final : public platform::Adapters {
 public:
  std::vector<platform::Adapter> adapters;
  std::optional<Error> failure;  // scripted: the list cannot be had

  Result<std::vector<platform::Adapter>> list() override {
    if (failure) return *failure;
    return adapters;
  }
};

}  // namespace fakes
