#include "agent/screen/frame.h"

#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <cstring>
#include <random>

#include "fakes/fake_screen.h"

namespace agent {
namespace {

std::vector<uint8_t> randomPixels(int w, int h, uint32_t seed, int low = 0) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> px(static_cast<size_t>(w) * h * 4);
  for (auto& b : px) b = static_cast<uint8_t>(low + rng() % (256 - low));
  return px;
}

platform::PixelView viewOf(const std::vector<uint8_t>& px, int w, int h, size_t stride = 0) {
  platform::PixelView v;
  v.data = px.data();
  v.width = w;
  v.height = h;
  v.stride = stride ? stride : static_cast<size_t>(w) * 4;
  return v;
}

// Width and height from the JPEG's own header.
void jpegSize(std::string_view jpeg, int& w, int& h) {
  tjhandle d = tjInitDecompress();
  int sub = 0, space = 0;
  w = h = -1;
  tjDecompressHeader3(d, reinterpret_cast<const unsigned char*>(jpeg.data()), static_cast<unsigned long>(jpeg.size()),
                      &w, &h, &sub, &space);
  tjDestroy(d);
}

struct FrameCapture : ::testing::Test {
  fakes::FakeScreen screen;
  Monitors monitors{&screen};
  FramePipeline pipeline{monitors, screen};

  Result<Frame> captureMonitor(Rect r, uint64_t prev, const FrameProfile& p) {
    screen.items = {{r, true}};
    Monitors fresh(&screen);
    FramePipeline pipe(fresh, screen);
    Result<Frame> f = pipe.captureScreen(prev, p);
    if (f.ok()) {
      // The bytes live in the pipeline; check them before it goes.
      int w, h;
      jpegSize(f->jpeg, w, h);
      EXPECT_EQ(w, f->width);
      EXPECT_EQ(h, f->height);
      f->jpeg = {};
    }
    return f;
  }
};

TEST_F(FrameCapture, FrameSizeFollowsTheProfile) {
  struct Case {
    int line;
    Rect monitor;
    FrameProfile profile;
    int w, h;
  };
  const Case cases[] = {
      {__LINE__, {-3840, 0, 0, 2160}, kFrameProfiles[0], 1920, 1080},
      {__LINE__, {0, 0, 1366, 768}, kFrameProfiles[1], 1366, 768},  // never enlarged
      {__LINE__, {0, 0, 2560, 1440}, kFrameProfiles[0], 1920, 1080},
      {__LINE__, {0, 0, 1920, 1200}, kFrameProfiles[2], 1366, 853},
      {__LINE__, {0, 0, 16384, 4}, kFrameProfiles[0], 1920, 1},  // the height is raised to 1
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    Result<Frame> f = captureMonitor(c.monitor, 0, c.profile);
    ASSERT_TRUE(f.ok()) << f.error().message();
    EXPECT_EQ(f->width, c.w);
    EXPECT_EQ(f->height, c.h);
    EXPECT_EQ(screen.lastCapture, c.monitor);
  }
}

TEST_F(FrameCapture, MonitorSizeOutsideLimitsIsRefused) {
  struct Case {
    int line;
    Rect monitor;
    const char* text;
  };
  const Case cases[] = {
      {__LINE__, {0, 0, 16385, 2}, "tela inválida: 16385x2"},
      {__LINE__, {0, 0, 8, 16385}, "tela inválida: 8x16385"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    Result<Frame> f = captureMonitor(c.monitor, 0, kFrameProfiles[0]);
    ASSERT_FALSE(f.ok());
    EXPECT_EQ(f.error().message(), c.text);
  }
  // No monitor and no primary size: the empty rectangle.
  fakes::FakeScreen bare;
  Monitors none(&bare);
  FramePipeline pipe(none, bare);
  Result<Frame> f = pipe.captureScreen(0, kFrameProfiles[0]);
  ASSERT_FALSE(f.ok());
  EXPECT_EQ(f.error().message(), "tela inválida: 0x0");
  EXPECT_EQ(bare.captures, 0);
}

TEST_F(FrameCapture, UnchangedScreenGivesNoImageAndCaptureErrorsPassThrough) {
  screen.items = {{{0, 0, 640, 480}, true}};
  Result<Frame> first = pipeline.captureScreen(0, kFrameProfiles[0]);
  ASSERT_TRUE(first.ok());
  EXPECT_FALSE(first->jpeg.empty());
  const uint64_t sum = first->hash;

  Result<Frame> same = pipeline.captureScreen(sum, kFrameProfiles[0]);
  ASSERT_TRUE(same.ok());
  EXPECT_TRUE(same->jpeg.empty());
  EXPECT_EQ(same->hash, sum);
  EXPECT_EQ(same->width, 0);
  EXPECT_EQ(same->height, 0);

  Result<Frame> forced = pipeline.captureScreen(0, kFrameProfiles[0]);
  ASSERT_TRUE(forced.ok());
  EXPECT_FALSE(forced->jpeg.empty());
  EXPECT_EQ(forced->hash, sum);

  screen.pixels[100] ^= 1;
  Result<Frame> changed = pipeline.captureScreen(sum, kFrameProfiles[0]);
  ASSERT_TRUE(changed.ok());
  EXPECT_FALSE(changed->jpeg.empty());
  EXPECT_NE(changed->hash, sum);

  screen.nextError = Error("BitBlt falhou");
  Result<Frame> failed = pipeline.captureScreen(0, kFrameProfiles[0]);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().message(), "BitBlt falhou");
}

// The platform's word that nothing was drawn is taken as it stands: the
// pixels are not hashed again (changing them behind its back shows it),
// but only for the rectangle it last hashed and only after a good capture.
TEST_F(FrameCapture, PixelsReportedUnchangedAreNotHashedAgain) {
  screen.items = {{{0, 0, 640, 480}, true}};
  Result<Frame> first = pipeline.captureScreen(0, kFrameProfiles[0]);
  ASSERT_TRUE(first.ok());
  const uint64_t sum = first->hash;

  screen.pixels[100] ^= 1;
  screen.reportUnchanged = true;
  Result<Frame> same = pipeline.captureScreen(sum, kFrameProfiles[0]);
  ASSERT_TRUE(same.ok());
  EXPECT_TRUE(same->jpeg.empty());
  EXPECT_EQ(same->hash, sum);

  screen.nextError = Error("BitBlt falhou");
  ASSERT_FALSE(pipeline.captureScreen(sum, kFrameProfiles[0]).ok());
  Result<Frame> afterError = pipeline.captureScreen(sum, kFrameProfiles[0]);
  ASSERT_TRUE(afterError.ok());
  EXPECT_NE(afterError->hash, sum);
  EXPECT_FALSE(afterError->jpeg.empty());
}

TEST(FrameScale, FastPathsMatchTheBoxFilter) {
  struct Case {
    int line;
    int w, h, outW, outH;
  };
  const Case cases[] = {
      {__LINE__, 3840, 2160, 1920, 1080},  // 2 × 2 blocks
      {__LINE__, 2560, 1440, 1920, 1080},  // spans of 1 and 2
      {__LINE__, 1367, 769, 1366, 768},
      {__LINE__, 1000, 999, 333, 332},
      {__LINE__, 16384, 12, 1366, 1},
      {__LINE__, 102, 14, 51, 7},  // 2 × 2 with a row tail shorter than one vector
      {__LINE__, 7680, 64, 1920, 16},  // 4 × 4 boxes, the largest the vector path divides
      {__LINE__, 1921, 1081, 683, 384},  // spans of 2 and 3
      {__LINE__, 30, 500, 7, 9},     // tall boxes: the plain path
      {__LINE__, 300, 300, 7, 7},
  };
  // Random bytes, then bytes near 255, where a rounding error would show.
  for (const Case& c : cases) {
    for (int low : {0, 240}) {
      SCOPED_TRACE(c.line);
      SCOPED_TRACE(low);
      std::vector<uint8_t> px = randomPixels(c.w, c.h, static_cast<uint32_t>(c.line), low);
      const platform::PixelView v = viewOf(px, c.w, c.h);
      std::vector<uint8_t> want(static_cast<size_t>(c.outW) * c.outH * 4);
      boxFilterReference(v, c.outW, c.outH, want.data());
      for (int threads : {1, 3}) {
        SCOPED_TRACE(threads);
        fakes::FakeScreen screen;
        Monitors m(&screen);
        FramePipeline pipe(m, screen, threads);
        const uint8_t* got = pipe.scale(v, c.outW, c.outH);
        ASSERT_EQ(0, std::memcmp(got, want.data(), want.size()));
      }
    }
  }
}

TEST(FrameScale, ReferenceIsTheFlooredMeanOfEachBlock) {
  // 4 × 2 pixels into 2 × 1: two 2 × 2 blocks; B, G, R become R, G, B, 255.
  const std::vector<uint8_t> px = {
      10, 20, 30, 0, 11, 21, 31, 0, 200, 0, 0, 0, 0, 0, 0, 0,
      10, 20, 30, 0, 12, 22, 33, 9, 1,   1, 1, 0, 2, 2, 2, 0,
  };
  uint8_t out[8];
  boxFilterReference(viewOf(px, 4, 2), 2, 1, out);
  const uint8_t want[8] = {31, 20, 10, 255, 0, 0, 50, 255};
  EXPECT_EQ(0, std::memcmp(out, want, 8));
}

TEST(FrameEncode, CapturedRowsEncodeLikeTheRgbaImage) {
  const int w = 333, h = 201;
  std::vector<uint8_t> px = randomPixels(w, h, 7);
  // Smooth the noise a little so the picture is more than random bits.
  for (size_t i = 4; i < px.size(); ++i) px[i] = static_cast<uint8_t>((px[i] + px[i - 4]) / 2);
  std::vector<uint8_t> rgba(px.size());
  for (size_t i = 0; i < px.size(); i += 4) {
    rgba[i] = px[i + 2];
    rgba[i + 1] = px[i + 1];
    rgba[i + 2] = px[i];
    rgba[i + 3] = 255;
  }
  fakes::FakeScreen screen;
  Monitors m(&screen);
  FramePipeline pipe(m, screen);
  Result<Frame> a = pipe.encodeFrame(rgba.data(), w, h, 42, 62);
  ASSERT_TRUE(a.ok());
  const std::string fromRgba(a->jpeg);
  EXPECT_EQ(a->hash, 42u);
  EXPECT_EQ(a->width, w);
  EXPECT_EQ(a->height, h);
  Result<Frame> b = pipe.encodePixels(viewOf(px, w, h), 42, 62);
  ASSERT_TRUE(b.ok());
  EXPECT_EQ(std::string(b->jpeg), fromRgba);
  ASSERT_GE(fromRgba.size(), 4u);
  EXPECT_EQ(static_cast<uint8_t>(fromRgba[0]), 0xFF);  // SOI
  EXPECT_EQ(static_cast<uint8_t>(fromRgba[1]), 0xD8);
}

TEST(FrameHash, PaddedRowsHashLikePackedOnes) {
  const int w = 17, h = 5;
  std::vector<uint8_t> packed = randomPixels(w, h, 3);
  const size_t stride = w * 4 + 12;
  std::vector<uint8_t> padded(stride * h, 0xEE);
  for (int y = 0; y < h; ++y) std::memcpy(&padded[y * stride], &packed[y * w * 4], w * 4);
  EXPECT_EQ(frameHash(viewOf(padded, w, h, stride)), frameHash(packed.data(), packed.size()));
  EXPECT_NE(frameSeed(), 0u);
  packed[0] ^= 0x80;
  EXPECT_NE(frameHash(viewOf(padded, w, h, stride)), frameHash(packed.data(), packed.size()));
}

TEST(FrameHash, LargeFramesHashByBandsAlike) {
  // Over 1 MiB: the pipeline hashes bands of rows on several threads.
  const int w = 1024, h = 300;
  std::vector<uint8_t> packed = randomPixels(w, h, 5);
  const size_t stride = w * 4 + 64;
  std::vector<uint8_t> padded(stride * h, 0x11);
  for (int y = 0; y < h; ++y) std::memcpy(&padded[y * stride], &packed[y * w * 4], w * 4);
  fakes::FakeScreen screen;
  Monitors m(&screen);
  FramePipeline pipe(m, screen, 3);
  const uint64_t sum = pipe.hash(viewOf(packed, w, h));
  EXPECT_EQ(pipe.hash(viewOf(padded, w, h, stride)), sum);
  packed[w * 4 * (h - 1)] ^= 1;  // the last row: the last band
  EXPECT_NE(pipe.hash(viewOf(packed, w, h)), sum);
}

}  // namespace
}  // namespace agent
