#include "agent/screen/frame_hash.h"

#include <sodium.h>

#include "agent/screen/band_pool.h"
#include "base/log.h"

#define XXH_INLINE_ALL
#include <xxhash.h>

namespace agent {
namespace {

uint64_t drawSeed() {
  if (sodium_init() < 0) base::fatalf("fonte de números aleatórios indisponível");
  uint64_t seed = 0;
  while (seed == 0) randombytes_buf(&seed, sizeof seed);
  return seed;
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

uint64_t bandedFrameHash(BandPool& pool, const platform::PixelView& px, std::vector<uint64_t>& digests) {
  const int threads = pool.threads();
  const size_t row = static_cast<size_t>(px.width) * 4;
  // Small frames, or one thread: the plain hash. Large ones are read by all
  // threads at once, a band of rows each (reading 8 to 33 MB is bound by
  // memory bandwidth, which one core does not exhaust), and the band
  // digests are hashed together.
  if (threads == 1 || row * static_cast<size_t>(px.height) < (1u << 20) || px.height < 2 * threads) {
    return frameHash(px);
  }
  const int bands = threads * 2;
  digests.resize(static_cast<size_t>(bands));
  pool.run(bands, [&](int band, int) {
    const int y0 = static_cast<int>(static_cast<int64_t>(px.height) * band / bands);
    const int y1 = static_cast<int>(static_cast<int64_t>(px.height) * (band + 1) / bands);
    platform::PixelView part = px;
    part.data = px.data + px.stride * static_cast<size_t>(y0);
    part.height = y1 - y0;
    digests[static_cast<size_t>(band)] = frameHash(part);
  });
  return frameHash(digests.data(), digests.size() * sizeof(uint64_t));
}

}  // namespace agent
