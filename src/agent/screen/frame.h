#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "agent/screen/band_pool.h"
#include "agent/screen/frame_feedback.h"
#include "agent/screen/frame_hash.h"
#include "agent/screen/frame_scale.h"
#include "agent/screen/jpeg_encoder.h"
#include "agent/screen/monitors.h"
#include "base/error.h"
#include "platform/screen.h"

namespace agent {

// The frame size for a w × h capture under `profile`: never enlarged; when
// scaled, the height follows the width in integer arithmetic (at least 1).
void frameSize(int w, int h, const FrameProfile& profile, int& outW, int& outH);

// One encoded frame. `jpeg` points into the pipeline's own buffer and stays
// valid until its next capture or encode; it is empty when the screen was
// unchanged (width and height are then 0).
struct Frame {
  std::string_view jpeg;
  int width = 0;
  int height = 0;
  uint64_t hash = 0;
};

// Capture, change detection, scaling and JPEG encoding of the frame stream.
// One per stream task and used from that thread only; its encoder handle,
// scaling buffers, JPEG buffer and row-band threads are reused from frame
// to frame, so a frame of an unchanged size allocates nothing.
class FramePipeline {
 public:
  // `threads` bounds the threads that scale a frame (0: chosen from the
  // processor count). `monitors` and `screen` must outlive the pipeline.
  FramePipeline(Monitors& monitors, platform::Screen& screen, int threads = 0);
  ~FramePipeline();
  FramePipeline(const FramePipeline&) = delete;
  FramePipeline& operator=(const FramePipeline&) = delete;

  // Captures the active monitor. When its pixels hash to `prev` the frame is
  // empty (unchanged screen) and carries the hash; otherwise it is scaled to
  // the profile's width and encoded at its quality. Errors: "tela inválida:
  // %dx%d" for a monitor outside 1 to 16384 pixels a side, the capture
  // texts of the Screen, and the encoder's own text.
  Result<Frame> captureScreen(uint64_t prev, const FrameProfile& profile);

  // Baseline JPEG (4:2:0) of an RGBA image of w × h pixels; width, height
  // and hash are returned unchanged.
  Result<Frame> encodeFrame(const uint8_t* rgba, int w, int h, uint64_t hash, int quality);

  // The steps of captureScreen on their own, for callers that already hold
  // pixels (and the benchmarks): encode captured pixels at their own size,
  // and box-filter them down to outW × outH into the pipeline's RGBA image.
  Result<Frame> encodePixels(const platform::PixelView& pixels, uint64_t hash, int quality);
  const uint8_t* scale(const platform::PixelView& pixels, int outW, int outH);
  // The change-detection hash of captured pixels: frameHash, or for large
  // frames a hash of the frameHash of each band of rows. Equal pixels give
  // equal values within one pipeline, which is all the stream compares.
  uint64_t hash(const platform::PixelView& pixels);

 private:
  Result<Frame> compress(const uint8_t* pixels, int w, int h, size_t pitch, JpegEncoder::Layout layout,
                         uint64_t hash, int quality);

  Monitors& monitors_;
  platform::Screen& screen_;
  BandPool bands_;
  FrameScaler scaler_;  // shares out its rows over bands_
  JpegEncoder encoder_;
  std::vector<uint64_t> digests_;  // band hashes of the last frame
  // The hash of the last capture and its rectangle, reused when the screen
  // reports the same pixels again: a static desktop costs no hashing.
  std::optional<uint64_t> lastSum_;
  Rect lastRect_;
};

}  // namespace agent
