#include "agent/screen/frame.h"

#include <algorithm>
#include <string>
#include <thread>
#include <utility>

namespace agent {
namespace {

constexpr int64_t kMaxSide = 16384;

int bandThreads(int requested) {
  if (requested > 0) return requested;
  const unsigned hw = std::thread::hardware_concurrency();
  return static_cast<int>(std::clamp(hw, 1u, 4u));
}

}  // namespace

void frameSize(int w, int h, const FrameProfile& profile, int& outW, int& outH) {
  if (profile.width < w) {
    outW = profile.width;
    outH = static_cast<int>(static_cast<int64_t>(profile.width) * h / w);
    if (outH < 1) outH = 1;
  } else {
    outW = w;
    outH = h;
  }
}

FramePipeline::FramePipeline(Monitors& monitors, platform::Screen& screen, int threads)
    : monitors_(monitors), screen_(screen), bands_(bandThreads(threads)), scaler_(bands_) {}

FramePipeline::~FramePipeline() = default;

Result<Frame> FramePipeline::compress(const uint8_t* pixels, int w, int h, size_t pitch, JpegEncoder::Layout layout,
                                      uint64_t hash, int quality) {
  Result<std::string_view> jpeg = encoder_.encode(pixels, w, h, pitch, layout, quality);
  if (!jpeg.ok()) return jpeg.error();
  Frame f;
  f.jpeg = *jpeg;
  f.width = w;
  f.height = h;
  f.hash = hash;
  return f;
}

Result<Frame> FramePipeline::encodeFrame(const uint8_t* rgba, int w, int h, uint64_t hash, int quality) {
  return compress(rgba, w, h, static_cast<size_t>(w) * 4, JpegEncoder::Layout::kRgba, hash, quality);
}

Result<Frame> FramePipeline::encodePixels(const platform::PixelView& px, uint64_t hash, int quality) {
  // The encoder reads B, G, R, X directly: the same JPEG as from the RGBA
  // image, without building one.
  return compress(px.data, px.width, px.height, px.stride, JpegEncoder::Layout::kBgrx, hash, quality);
}

const uint8_t* FramePipeline::scale(const platform::PixelView& px, int outW, int outH) {
  return scaler_.scale(px, outW, outH);
}

uint64_t FramePipeline::hash(const platform::PixelView& px) { return bandedFrameHash(bands_, px, digests_); }

Result<Frame> FramePipeline::captureScreen(uint64_t prev, const FrameProfile& profile) {
  const Rect r = monitors_.activeMonitor();
  const int64_t w = static_cast<int64_t>(r.R) - r.L;
  const int64_t h = static_cast<int64_t>(r.B) - r.T;
  if (w < 1 || h < 1 || w > kMaxSide || h > kMaxSide) {
    return Error("tela inválida: " + std::to_string(w) + "x" + std::to_string(h));
  }
  // A failed step forgets the last hash: the platform's "unchanged" then
  // refers to pixels this pipeline never hashed.
  const std::optional<uint64_t> known = std::exchange(lastSum_, std::nullopt);
  Result<platform::PixelView> captured = screen_.capture(r);
  if (!captured.ok()) return captured.error();
  const platform::PixelView& px = *captured;
  if (px.width != w || px.height != h || px.stride < static_cast<size_t>(w) * 4) return Error("GetDIBits falhou");

  const uint64_t sum = px.unchanged && known && r == lastRect_ ? *known : hash(px);
  lastSum_ = sum;
  lastRect_ = r;
  // prev 0 always asks for a frame, whatever the pixels hash to.
  if (prev != 0 && sum == prev) {
    Frame unchanged;
    unchanged.hash = sum;
    return unchanged;
  }
  int outW, outH;
  frameSize(px.width, px.height, profile, outW, outH);
  if (outW == px.width) return encodePixels(px, sum, profile.quality);
  return encodeFrame(scale(px, outW, outH), outW, outH, sum, profile.quality);
}

}  // namespace agent
