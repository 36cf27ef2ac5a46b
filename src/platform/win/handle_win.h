#pragma once

#include <windows.h>

namespace platform {

// Owns one Win32 kernel handle (a file, event, mutex, process or thread)
// and closes it exactly once. Null and INVALID_HANDLE_VALUE both mean
// "none", since the Win32 calls disagree on which one says they failed;
// the pseudo-handle of the current process is never owned.
class Handle {
 public:
  Handle() = default;
  explicit Handle(HANDLE h) : h_(h) {}
  ~Handle() { reset(); }
  Handle(Handle&& other) noexcept : h_(other.release()) {}
  Handle& operator=(Handle&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;

  explicit operator bool() const { return h_ != nullptr && h_ != INVALID_HANDLE_VALUE; }
  HANDLE get() const { return h_; }

  // Gives the handle up without closing it.
  HANDLE release() {
    HANDLE h = h_;
    h_ = nullptr;
    return h;
  }

  // Closes the handle held, if any, and takes `h`.
  void reset(HANDLE h = nullptr) {
    if (*this) CloseHandle(h_);
    h_ = h;
  }

  // Closes the handle now and says whether CloseHandle succeeded: the last
  // write to a file can fail there. GetLastError tells why. An empty owner
  // closes nothing and succeeds.
  bool close() {
    if (!*this) return true;
    return CloseHandle(release()) != FALSE;
  }

 private:
  HANDLE h_ = nullptr;
};

}  // namespace platform
