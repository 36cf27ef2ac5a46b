#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/screen.h"

namespace agent {

class BandPool;
struct ScaleGeometry;  // spans and divisors of one scaling size (frame_scale.cc)
struct BandScratch;    // column sums of one row band (frame_scale.cc)

// The box filter of the frame pipeline: captured B, G, R, X pixels down to
// an RGBA image, exact integer means, the rows shared out over a BandPool.
// Its geometry, column sums and image are kept from frame to frame, so a
// frame of an unchanged size allocates nothing. Used from one thread.
class FrameScaler {
 public:
  // `pool` must outlive the scaler.
  explicit FrameScaler(BandPool& pool);
  ~FrameScaler();
  FrameScaler(const FrameScaler&) = delete;
  FrameScaler& operator=(const FrameScaler&) = delete;

  // The pixels box-filtered to outW × outH, equal to boxFilterReference:
  // exact halving, and boxes of at most 4 columns and 16 pixels, by SSE2
  // code where the build has it; any other ratio by scalar code. The image
  // stays valid until the next call.
  const uint8_t* scale(const platform::PixelView& pixels, int outW, int outH);

 private:
  BandPool& pool_;
  std::vector<uint8_t> rgba_;
  std::unique_ptr<ScaleGeometry> geometry_;
  std::vector<BandScratch> scratch_;  // one per thread of the pool
};

// The box filter of the capture, as plain arithmetic: output pixel (x, y)
// is the floor of the mean of source columns w·x/outW to w·(x+1)/outW and
// rows h·y/outH to h·(y+1)/outH (each span at least one), per channel, from
// B, G, R bytes into R, G, B, 255. Slow; the reference the fast paths of
// FrameScaler::scale are held to.
void boxFilterReference(const platform::PixelView& src, int outW, int outH, uint8_t* rgba);

}  // namespace agent
