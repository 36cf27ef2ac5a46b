#include "agent/screen/frame.h"

#include <sodium.h>
#include <turbojpeg.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "base/log.h"

#define XXH_INLINE_ALL
#include <xxhash.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace agent {
namespace {

constexpr int64_t kMaxSide = 16384;
constexpr int kSubsampling = TJSAMP_420;

uint64_t drawSeed() {
  if (sodium_init() < 0) base::fatalf("fonte de números aleatórios indisponível");
  uint64_t seed = 0;
  while (seed == 0) randombytes_buf(&seed, sizeof seed);
  return seed;
}

// Source span of output index i along one axis: [src·i/out, src·(i+1)/out),
// at least one element.
inline void span(int64_t src, int64_t out, int64_t i, int& from, int& to) {
  from = static_cast<int>(src * i / out);
  to = static_cast<int>(src * (i + 1) / out);
  if (to <= from) to = from + 1;
}

inline uint32_t rgbaWord(uint32_t r, uint32_t g, uint32_t b) {
  // Bytes R, G, B, A in memory order on a little-endian machine.
  return r | (g << 8) | (b << 16) | 0xFF000000u;
}

}  // namespace

uint64_t frameSeed() {
  static const uint64_t seed = drawSeed();
  return seed;
}

uint64_t frameHash(const void* data, size_t size) { return XXH3_64bits_withSeed(data, size, frameSeed()); }

uint64_t frameHash(const platform::PixelView& px) {
  const size_t row = static_cast<size_t>(px.width) * 4;
  if (px.stride == row || px.height <= 1) return frameHash(px.data, row * static_cast<size_t>(px.height));
  XXH3_state_t state;
  XXH3_64bits_reset_withSeed(&state, frameSeed());
  for (int y = 0; y < px.height; ++y) XXH3_64bits_update(&state, px.data + px.stride * static_cast<size_t>(y), row);
  return XXH3_64bits_digest(&state);
}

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

void boxFilterReference(const platform::PixelView& src, int outW, int outH, uint8_t* rgba) {
  for (int y = 0; y < outH; ++y) {
    int sy0, sy1;
    span(src.height, outH, y, sy0, sy1);
    for (int x = 0; x < outW; ++x) {
      int sx0, sx1;
      span(src.width, outW, x, sx0, sx1);
      uint64_t sum[3] = {0, 0, 0};
      for (int sy = sy0; sy < sy1; ++sy) {
        const uint8_t* row = src.data + src.stride * static_cast<size_t>(sy);
        for (int sx = sx0; sx < sx1; ++sx) {
          for (int c = 0; c < 3; ++c) sum[c] += row[sx * 4 + c];
        }
      }
      const uint64_t n = static_cast<uint64_t>(sx1 - sx0) * static_cast<uint64_t>(sy1 - sy0);
      uint8_t* out = rgba + (static_cast<size_t>(y) * outW + x) * 4;
      out[0] = static_cast<uint8_t>(sum[2] / n);
      out[1] = static_cast<uint8_t>(sum[1] / n);
      out[2] = static_cast<uint8_t>(sum[0] / n);
      out[3] = 255;
    }
  }
}

// A few persistent threads that share the rows of one frame with the
// calling thread. Bands are claimed one at a time, several per thread, so
// a worker that wakes late costs little: the others take its share.
class FramePipeline::Bands {
 public:
  explicit Bands(int threads) {
    for (int i = 1; i < threads; ++i) workers_.emplace_back([this, i] { loop(i); });
  }
  ~Bands() {
    {
      std::lock_guard lock(mu_);
      stop_ = true;
    }
    wake_.notify_all();
    for (std::thread& t : workers_) t.join();
  }

  int threads() const { return static_cast<int>(workers_.size()) + 1; }

  // Calls fn(band, slot) for every band in [0, bands), slot being the
  // calling thread's index below threads(); returns when all are done.
  void run(int bands, const std::function<void(int, int)>& fn) {
    if (bands <= 1 || workers_.empty()) {
      for (int b = 0; b < bands; ++b) fn(b, 0);
      return;
    }
    {
      std::lock_guard lock(mu_);
      job_ = &fn;
      next_ = 0;
      total_ = bands;
      unfinished_ = bands;
      ++generation_;
    }
    wake_.notify_all();
    work(0);
    std::unique_lock lock(mu_);
    done_.wait(lock, [this] { return unfinished_ == 0; });
    job_ = nullptr;
  }

 private:
  void work(int slot) {
    for (;;) {
      int band;
      const std::function<void(int, int)>* fn;
      {
        std::lock_guard lock(mu_);
        if (next_ >= total_) return;
        band = next_++;
        fn = job_;
      }
      (*fn)(band, slot);
      std::lock_guard lock(mu_);
      if (--unfinished_ == 0) done_.notify_all();
    }
  }

  void loop(int slot) {
    uint64_t seen = 0;
    for (;;) {
      {
        std::unique_lock lock(mu_);
        wake_.wait(lock, [&] { return stop_ || generation_ != seen; });
        if (stop_) return;
        seen = generation_;
      }
      work(slot);
    }
  }

  std::mutex mu_;
  std::condition_variable wake_;
  std::condition_variable done_;
  const std::function<void(int, int)>* job_ = nullptr;
  int next_ = 0;
  int total_ = 0;
  int unfinished_ = 0;
  uint64_t generation_ = 0;
  bool stop_ = false;
  std::vector<std::thread> workers_;
};

// Column sums of one row band: 16-bit for the vector path, 32-bit otherwise.
struct BandScratch {
  std::vector<uint16_t> narrow;
  std::vector<uint32_t> wide;
};

struct ScaleGeometry {
  int w = 0, h = 0, outW = 0, outH = 0;
  std::vector<int32_t> x0, x1;  // source column span of each output column
  int maxX = 1;                 // widest column span
  int maxY = 1;                 // tallest row span

  // The vector path sums in 16 bits and divides by a multiply: for a box
  // of c ≤ 16 pixels, floor(s / c) = (s · (65536 / c + 1)) >> 16 exactly
  // for every sum s ≤ 255 · c (the excess s / 65536 stays below 1 / c, since
  // 255 · c² < 65536). A box
  // of one pixel keeps its sum (multiplier 0, keep mask set). Per output
  // column, each value is repeated over the pixel's four bytes.
  bool vector = false;
  struct RowKind {
    std::vector<uint64_t> magic;  // per output column, for boxes of this row height
    std::vector<uint64_t> keep;
  };
  std::vector<RowKind> kinds;   // indexed by row span height
  std::vector<uint64_t> masks;  // row j - 1: all ones where x's span has more than j columns

  bool matches(int sw, int sh, int ow, int oh) const { return w == sw && h == sh && outW == ow && outH == oh; }

  void build(int sw, int sh, int ow, int oh) {
    w = sw, h = sh, outW = ow, outH = oh;
    x0.resize(static_cast<size_t>(ow));
    x1.resize(static_cast<size_t>(ow));
    maxX = maxY = 1;
    for (int x = 0; x < ow; ++x) {
      span(sw, ow, x, x0[x], x1[x]);
      maxX = std::max(maxX, x1[x] - x0[x]);
    }
    for (int y = 0; y < oh; ++y) {
      int y0, y1;
      span(sh, oh, y, y0, y1);
      maxY = std::max(maxY, y1 - y0);
    }
    vector = maxX <= 4 && maxX * maxY <= 16;
    kinds.clear();
    masks.clear();
    if (!vector) return;
    kinds.resize(static_cast<size_t>(maxY) + 1);
    for (int y = 0; y < oh; ++y) {
      int y0, y1;
      span(sh, oh, y, y0, y1);
      RowKind& k = kinds[static_cast<size_t>(y1 - y0)];
      if (!k.magic.empty()) continue;
      k.magic.resize(static_cast<size_t>(ow));
      k.keep.resize(static_cast<size_t>(ow));
      for (int x = 0; x < ow; ++x) {
        const uint64_t count = static_cast<uint64_t>(x1[x] - x0[x]) * static_cast<uint64_t>(y1 - y0);
        const uint64_t m = count == 1 ? 0 : 65536 / count + 1;
        k.magic[x] = m * 0x0001000100010001ull;
        k.keep[x] = count == 1 ? ~0ull : 0;
      }
    }
    masks.resize(static_cast<size_t>(maxX - 1) * static_cast<size_t>(ow));
    for (int j = 1; j < maxX; ++j) {
      for (int x = 0; x < ow; ++x) masks[static_cast<size_t>(j - 1) * ow + x] = (x1[x] - x0[x] > j) ? ~0ull : 0;
    }
  }
};

namespace {

// 2 × 2 blocks: the mean is the block sum shifted right by 2.
void halveRows(const platform::PixelView& src, int outW, int y0, int y1, uint8_t* dst) {
  for (int y = y0; y < y1; ++y) {
    const uint8_t* a = src.data + src.stride * static_cast<size_t>(2 * y);
    const uint8_t* b = a + src.stride;
    uint8_t* out = dst + static_cast<size_t>(y) * outW * 4;
    int x = 0;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    const __m128i alpha = _mm_set1_epi32(static_cast<int>(0xFF000000u));
    for (; x + 4 <= outW; x += 4) {
      const uint8_t* pa = a + static_cast<size_t>(x) * 8;
      const uint8_t* pb = b + static_cast<size_t>(x) * 8;
      const __m128i a0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pa));
      const __m128i a1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pa + 16));
      const __m128i b0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pb));
      const __m128i b1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pb + 16));
      // Column sums of source pixels 0..7, two pixels (8 × u16) per register.
      const __m128i s0 = _mm_add_epi16(_mm_unpacklo_epi8(a0, zero), _mm_unpacklo_epi8(b0, zero));
      const __m128i s1 = _mm_add_epi16(_mm_unpackhi_epi8(a0, zero), _mm_unpackhi_epi8(b0, zero));
      const __m128i s2 = _mm_add_epi16(_mm_unpacklo_epi8(a1, zero), _mm_unpacklo_epi8(b1, zero));
      const __m128i s3 = _mm_add_epi16(_mm_unpackhi_epi8(a1, zero), _mm_unpackhi_epi8(b1, zero));
      // Neighbouring pixels added: output pixels x, x+1 and x+2, x+3.
      __m128i t01 = _mm_add_epi16(_mm_unpacklo_epi64(s0, s1), _mm_unpackhi_epi64(s0, s1));
      __m128i t23 = _mm_add_epi16(_mm_unpacklo_epi64(s2, s3), _mm_unpackhi_epi64(s2, s3));
      t01 = _mm_srli_epi16(t01, 2);
      t23 = _mm_srli_epi16(t23, 2);
      // B G R X → R G B X in each pixel.
      t01 = _mm_shufflehi_epi16(_mm_shufflelo_epi16(t01, _MM_SHUFFLE(3, 0, 1, 2)), _MM_SHUFFLE(3, 0, 1, 2));
      t23 = _mm_shufflehi_epi16(_mm_shufflelo_epi16(t23, _MM_SHUFFLE(3, 0, 1, 2)), _MM_SHUFFLE(3, 0, 1, 2));
      const __m128i px = _mm_or_si128(_mm_packus_epi16(t01, t23), alpha);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + static_cast<size_t>(x) * 4), px);
    }
#endif
    for (; x < outW; ++x) {
      const uint8_t* pa = a + static_cast<size_t>(x) * 8;
      const uint8_t* pb = b + static_cast<size_t>(x) * 8;
      uint32_t s[3];
      for (int c = 0; c < 3; ++c) s[c] = (pa[c] + pa[4 + c] + pb[c] + pb[4 + c]) >> 2;
      const uint32_t word = rgbaWord(s[2], s[1], s[0]);
      std::memcpy(out + static_cast<size_t>(x) * 4, &word, 4);
    }
  }
}

// Any ratio, exact integer arithmetic: column sums over the row span, then
// the span of each output column, divided per pixel.
void boxRowsScalar(const platform::PixelView& src, const ScaleGeometry& g, int y0, int y1,
                   std::vector<uint32_t>& columns, uint8_t* dst) {
  const size_t n = static_cast<size_t>(src.width) * 4;
  columns.resize(n);
  uint32_t* col = columns.data();
  for (int y = y0; y < y1; ++y) {
    int sy0, sy1;
    span(g.h, g.outH, y, sy0, sy1);
    const uint8_t* first = src.data + src.stride * static_cast<size_t>(sy0);
    for (size_t i = 0; i < n; ++i) col[i] = first[i];
    for (int sy = sy0 + 1; sy < sy1; ++sy) {
      const uint8_t* row = src.data + src.stride * static_cast<size_t>(sy);
      for (size_t i = 0; i < n; ++i) col[i] += row[i];
    }
    const uint32_t ny = static_cast<uint32_t>(sy1 - sy0);
    uint8_t* out = dst + static_cast<size_t>(y) * g.outW * 4;
    for (int x = 0; x < g.outW; ++x) {
      uint32_t s[3] = {0, 0, 0};
      for (int sx = g.x0[x]; sx < g.x1[x]; ++sx) {
        for (int c = 0; c < 3; ++c) s[c] += col[static_cast<size_t>(sx) * 4 + c];
      }
      const uint32_t count = static_cast<uint32_t>(g.x1[x] - g.x0[x]) * ny;
      const uint32_t word = rgbaWord(s[2] / count, s[1] / count, s[0] / count);
      std::memcpy(out + static_cast<size_t>(x) * 4, &word, 4);
    }
  }
}

#if defined(__SSE2__)
// Raw pointers of one row's tables: the stores through uint8_t pointers
// could alias anything, so the loop must not go back to the vectors.
struct RowTables {
  const uint16_t* col;
  const int32_t* x0;
  const uint64_t* masks;  // (MaxX - 1) rows of outW
  const uint64_t* magic;
  const uint64_t* keep;
  size_t outW;
};

// The sum of output column x's span: up to MaxX source columns, each
// present or masked off, four 16-bit channels.
template <int MaxX>
inline __m128i spanSum(const RowTables& t, int x) {
  const uint16_t* c = t.col + static_cast<size_t>(t.x0[x]) * 4;
  __m128i acc = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(c));
  for (int j = 1; j < MaxX; ++j) {
    const __m128i more = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(c + 4 * j));
    const __m128i mask = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(t.masks + (j - 1) * t.outW + x));
    acc = _mm_add_epi16(acc, _mm_and_si128(more, mask));
  }
  return acc;
}

// Means of output columns x and x + 1 as 16-bit R, G, B, X lanes.
template <int MaxX>
inline __m128i meanPair(const RowTables& t, int x) {
  const __m128i s = _mm_unpacklo_epi64(spanSum<MaxX>(t, x), spanSum<MaxX>(t, x + 1));
  const __m128i m = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t.magic + x));
  const __m128i keep = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t.keep + x));
  const __m128i q = _mm_add_epi16(_mm_mulhi_epu16(s, m), _mm_and_si128(s, keep));
  return _mm_shufflehi_epi16(_mm_shufflelo_epi16(q, _MM_SHUFFLE(3, 0, 1, 2)), _MM_SHUFFLE(3, 0, 1, 2));
}

template <int MaxX>
void boxRowsVector(const platform::PixelView& src, const ScaleGeometry& g, int y0, int y1,
                   std::vector<uint16_t>& columns, uint8_t* dst) {
  const size_t n = static_cast<size_t>(src.width) * 4;
  // Room past the last column for the masked reads of the widest span.
  columns.resize(n + 4 * static_cast<size_t>(MaxX) + 8);
  uint16_t* const col = columns.data();
  const int outW = g.outW;
  const __m128i alpha = _mm_set1_epi32(static_cast<int>(0xFF000000u));
  for (int y = y0; y < y1; ++y) {
    int sy0, sy1;
    span(g.h, g.outH, y, sy0, sy1);
    const uint8_t* first = src.data + src.stride * static_cast<size_t>(sy0);
    for (size_t i = 0; i < n; ++i) col[i] = first[i];
    for (int sy = sy0 + 1; sy < sy1; ++sy) {
      const uint8_t* row = src.data + src.stride * static_cast<size_t>(sy);
      for (size_t i = 0; i < n; ++i) col[i] = static_cast<uint16_t>(col[i] + row[i]);
    }
    const ScaleGeometry::RowKind& k = g.kinds[static_cast<size_t>(sy1 - sy0)];
    const RowTables t{col, g.x0.data(), g.masks.data(), k.magic.data(), k.keep.data(), static_cast<size_t>(outW)};
    uint8_t* out = dst + static_cast<size_t>(y) * outW * 4;
    int x = 0;
    for (; x + 4 <= outW; x += 4) {
      const __m128i px = _mm_packus_epi16(meanPair<MaxX>(t, x), meanPair<MaxX>(t, x + 2));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + static_cast<size_t>(x) * 4), _mm_or_si128(px, alpha));
    }
    for (; x < outW; ++x) {
      uint32_t s[3] = {0, 0, 0};
      for (int sx = g.x0[x]; sx < g.x1[x]; ++sx) {
        for (int c = 0; c < 3; ++c) s[c] += col[static_cast<size_t>(sx) * 4 + c];
      }
      const uint32_t count = static_cast<uint32_t>(g.x1[x] - g.x0[x]) * static_cast<uint32_t>(sy1 - sy0);
      const uint32_t word = rgbaWord(s[2] / count, s[1] / count, s[0] / count);
      std::memcpy(out + static_cast<size_t>(x) * 4, &word, 4);
    }
  }
}
#endif

// One band of output rows by whichever path the geometry allows.
void boxRows(const platform::PixelView& src, const ScaleGeometry& g, int y0, int y1, BandScratch& scratch,
             uint8_t* dst) {
#if defined(__SSE2__)
  if (g.vector) {
    switch (g.maxX) {
      case 1: return boxRowsVector<1>(src, g, y0, y1, scratch.narrow, dst);
      case 2: return boxRowsVector<2>(src, g, y0, y1, scratch.narrow, dst);
      case 3: return boxRowsVector<3>(src, g, y0, y1, scratch.narrow, dst);
      default: return boxRowsVector<4>(src, g, y0, y1, scratch.narrow, dst);
    }
  }
#endif
  boxRowsScalar(src, g, y0, y1, scratch.wide, dst);
}

}  // namespace

namespace {

int bandThreads(int requested) {
  if (requested > 0) return requested;
  const unsigned hw = std::thread::hardware_concurrency();
  return static_cast<int>(std::clamp(hw, 1u, 4u));
}

}  // namespace

FramePipeline::FramePipeline(Monitors& monitors, platform::Screen& screen, int threads)
    : monitors_(monitors),
      screen_(screen),
      bands_(std::make_unique<Bands>(bandThreads(threads))),
      encoder_(tjInitCompress()),
      geometry_(std::make_unique<ScaleGeometry>()),
      scratch_(static_cast<size_t>(bands_->threads())) {}

FramePipeline::~FramePipeline() {
  if (encoder_) tjDestroy(encoder_);
}

Result<Frame> FramePipeline::compress(const uint8_t* pixels, int w, int h, size_t pitch, int format, uint64_t hash,
                                      int quality) {
  if (!encoder_) return Error(tjGetErrorStr2(nullptr));
  // Room for the worst case, so the encoder never reallocates: a buffer
  // reserved once per frame size serves every frame after it.
  const unsigned long bound = tjBufSize(w, h, kSubsampling);
  if (bound == static_cast<unsigned long>(-1)) return Error(tjGetErrorStr2(encoder_));
  if (bound > jpegCapacity_) {
    jpeg_.reset(new uint8_t[bound]);
    jpegCapacity_ = bound;
  }
  unsigned char* out = jpeg_.get();
  unsigned long size = static_cast<unsigned long>(jpegCapacity_);
  if (tjCompress2(encoder_, pixels, w, static_cast<int>(pitch), h, format, &out, &size, kSubsampling, quality,
                  TJFLAG_NOREALLOC) != 0) {
    return Error(tjGetErrorStr2(encoder_));
  }
  Frame f;
  f.jpeg = std::string_view(reinterpret_cast<const char*>(out), size);
  f.width = w;
  f.height = h;
  f.hash = hash;
  return f;
}

Result<Frame> FramePipeline::encodeFrame(const uint8_t* rgba, int w, int h, uint64_t hash, int quality) {
  return compress(rgba, w, h, static_cast<size_t>(w) * 4, TJPF_RGBA, hash, quality);
}

Result<Frame> FramePipeline::encodePixels(const platform::PixelView& px, uint64_t hash, int quality) {
  // The encoder reads B, G, R, X directly: the same JPEG as from the RGBA
  // image, without building one.
  return compress(px.data, px.width, px.height, px.stride, TJPF_BGRX, hash, quality);
}

const uint8_t* FramePipeline::scale(const platform::PixelView& px, int outW, int outH) {
  rgba_.resize(static_cast<size_t>(outW) * static_cast<size_t>(outH) * 4);
  uint8_t* dst = rgba_.data();
  const int threads = bands_->threads();
  const int bands = std::min(threads == 1 ? 1 : threads * 4, outH);
  const auto rows = [outH, bands](int band, int& y0, int& y1) {
    y0 = static_cast<int>(static_cast<int64_t>(outH) * band / bands);
    y1 = static_cast<int>(static_cast<int64_t>(outH) * (band + 1) / bands);
  };
  if (px.width == 2 * outW && px.height == 2 * outH) {
    bands_->run(bands, [&](int band, int) {
      int y0, y1;
      rows(band, y0, y1);
      halveRows(px, outW, y0, y1, dst);
    });
    return dst;
  }
  ScaleGeometry& g = *geometry_;
  if (!g.matches(px.width, px.height, outW, outH)) g.build(px.width, px.height, outW, outH);
  bands_->run(bands, [&](int band, int slot) {
    int y0, y1;
    rows(band, y0, y1);
    boxRows(px, g, y0, y1, scratch_[static_cast<size_t>(slot)], dst);
  });
  return dst;
}

uint64_t FramePipeline::hash(const platform::PixelView& px) {
  const int threads = bands_->threads();
  const size_t row = static_cast<size_t>(px.width) * 4;
  // Small frames, or one thread: the plain hash. Large ones are read by all
  // threads at once, a band of rows each (reading 8 to 33 MB is bound by
  // memory bandwidth, which one core does not exhaust), and the band
  // digests are hashed together.
  if (threads == 1 || row * static_cast<size_t>(px.height) < (1u << 20) || px.height < 2 * threads) {
    return frameHash(px);
  }
  const int bands = threads * 2;
  digests_.resize(static_cast<size_t>(bands));
  bands_->run(bands, [&](int band, int) {
    const int y0 = static_cast<int>(static_cast<int64_t>(px.height) * band / bands);
    const int y1 = static_cast<int>(static_cast<int64_t>(px.height) * (band + 1) / bands);
    platform::PixelView part = px;
    part.data = px.data + px.stride * static_cast<size_t>(y0);
    part.height = y1 - y0;
    digests_[static_cast<size_t>(band)] = frameHash(part);
  });
  return frameHash(digests_.data(), digests_.size() * sizeof(uint64_t));
}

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
