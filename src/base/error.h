#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace base {

// An error is a short Portuguese text, optionally wrapping the error that
// caused it. Wrapping puts the context first: "criar serviço: <cause>".
class Error {
 public:
  Error() = default;
  explicit Error(std::string text) : text_(std::move(text)) {}
  Error(std::string context, const Error& cause)
      : text_(context + ": " + cause.message()),
        cause_(std::make_shared<Error>(cause)) {}

  // The full text, context and causes included.
  const std::string& message() const { return text_; }
  // The wrapped error, or nullptr when this error is the root.
  const Error* cause() const { return cause_.get(); }
  // True when this error or any error it wraps has the text of `other`.
  bool is(const Error& other) const {
    for (const Error* e = this; e != nullptr; e = e->cause()) {
      if (e->text_ == other.text_) return true;
    }
    return false;
  }

  friend bool operator==(const Error& a, const Error& b) { return a.text_ == b.text_; }

 private:
  std::string text_;
  std::shared_ptr<const Error> cause_;
};

inline Error wrap(const std::string& context, const Error& cause) { return Error(context, cause); }

// Result<T> holds a value or an Error (a small std::expected).
template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}  // NOLINT
  Result(Error error) : v_(std::in_place_index<1>, std::move(error)) {}  // NOLINT

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  const Error& error() const { return std::get<1>(v_); }

 private:
  std::variant<T, Error> v_;
};

// Status: Result<void>.
class [[nodiscard]] Status {
 public:
  Status() = default;
  Status(Error error) : err_(std::move(error)) {}  // NOLINT
  static Status Ok() { return Status(); }
  bool ok() const { return !err_.has_value(); }
  explicit operator bool() const { return ok(); }
  const Error& error() const { return *err_; }

 private:
  std::optional<Error> err_;
};

}  // namespace base

using base::Error;
using base::Result;
using base::Status;
