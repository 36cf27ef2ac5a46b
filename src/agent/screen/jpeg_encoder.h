#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "base/error.h"

namespace agent {

// The frame pipeline's TurboJPEG compressor: baseline JPEG, 4:2:0. Its
// handle and output buffer are kept from frame to frame; the buffer is
// sized for the worst case of the largest frame seen, so the encoder never
// reallocates it. Used from one thread.
class JpegEncoder {
 public:
  // Byte order of the pixels handed in.
  enum class Layout {
    kRgba,  // R, G, B, A: a scaled image
    kBgrx,  // B, G, R, X: captured pixels as they come
  };

  JpegEncoder();
  ~JpegEncoder();
  JpegEncoder(const JpegEncoder&) = delete;
  JpegEncoder& operator=(const JpegEncoder&) = delete;

  // The JPEG of w × h pixels whose rows start `pitch` bytes apart, valid
  // until the next call. Errors carry TurboJPEG's own text.
  Result<std::string_view> encode(const uint8_t* pixels, int w, int h, size_t pitch, Layout layout, int quality);

 private:
  void* handle_ = nullptr;  // tjhandle
  std::unique_ptr<uint8_t[]> jpeg_;
  size_t capacity_ = 0;
};

}  // namespace agent
