#include "agent/screen/jpeg_encoder.h"

#include <turbojpeg.h>

namespace agent {
namespace {

constexpr int kSubsampling = TJSAMP_420;

}  // namespace

JpegEncoder::JpegEncoder() : handle_(tjInitCompress()) {}

JpegEncoder::~JpegEncoder() {
  if (handle_) tjDestroy(handle_);
}

Result<std::string_view> JpegEncoder::encode(const uint8_t* pixels, int w, int h, size_t pitch, Layout layout,
                                             int quality) {
  if (!handle_) return Error(tjGetErrorStr2(nullptr));
  // Room for the worst case, so the encoder never reallocates: a buffer
  // reserved once per frame size serves every frame after it.
  const unsigned long bound = tjBufSize(w, h, kSubsampling);
  if (bound == static_cast<unsigned long>(-1)) return Error(tjGetErrorStr2(handle_));
  if (bound > capacity_) {
    jpeg_.reset(new uint8_t[bound]);
    capacity_ = bound;
  }
  unsigned char* out = jpeg_.get();
  unsigned long size = static_cast<unsigned long>(capacity_);
  const int format = layout == Layout::kRgba ? TJPF_RGBA : TJPF_BGRX;
  if (tjCompress2(handle_, pixels, w, static_cast<int>(pitch), h, format, &out, &size, kSubsampling, quality,
                  TJFLAG_NOREALLOC) != 0) {
    return Error(tjGetErrorStr2(handle_));
  }
  return std::string_view(reinterpret_cast<const char*>(out), size);
}

}  // namespace agent
