#include "agent/screen/frame_scale.h"

#include <algorithm>
#include <cstring>

#include "agent/screen/band_pool.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace agent {
namespace {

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

FrameScaler::FrameScaler(BandPool& pool)
    : pool_(pool), geometry_(std::make_unique<ScaleGeometry>()), scratch_(static_cast<size_t>(pool.threads())) {}

FrameScaler::~FrameScaler() = default;

const uint8_t* FrameScaler::scale(const platform::PixelView& px, int outW, int outH) {
  rgba_.resize(static_cast<size_t>(outW) * static_cast<size_t>(outH) * 4);
  uint8_t* dst = rgba_.data();
  const int threads = pool_.threads();
  const int bands = std::min(threads == 1 ? 1 : threads * 4, outH);
  const auto rows = [outH, bands](int band, int& y0, int& y1) {
    y0 = static_cast<int>(static_cast<int64_t>(outH) * band / bands);
    y1 = static_cast<int>(static_cast<int64_t>(outH) * (band + 1) / bands);
  };
  if (px.width == 2 * outW && px.height == 2 * outH) {
    pool_.run(bands, [&](int band, int) {
      int y0, y1;
      rows(band, y0, y1);
      halveRows(px, outW, y0, y1, dst);
    });
    return dst;
  }
  ScaleGeometry& g = *geometry_;
  if (!g.matches(px.width, px.height, outW, outH)) g.build(px.width, px.height, outW, outH);
  pool_.run(bands, [&](int band, int slot) {
    int y0, y1;
    rows(band, y0, y1);
    boxRows(px, g, y0, y1, scratch_[static_cast<size_t>(slot)], dst);
  });
  return dst;
}

}  // namespace agent
