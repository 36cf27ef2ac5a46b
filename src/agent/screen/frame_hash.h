#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/screen.h"

namespace agent {

class BandPool;

// The random non-zero key of frameHash, drawn once per process.
uint64_t frameSeed();
// Keyed 64-bit hash (XXH3) of pixel bytes. Only equality within one run of
// the process means anything.
uint64_t frameHash(const void* data, size_t size);
// The hash of the rows' pixel bytes (width * 4 per row, padding left out);
// equals frameHash over the rows laid end to end.
uint64_t frameHash(const platform::PixelView& pixels);

// The change-detection hash of captured pixels: frameHash, or for large
// frames the frameHash of the frameHash of each band of rows, the bands
// read by all of the pool's threads at once. `digests` is the caller's
// reusable room for the band hashes. Equal pixels give equal values for
// one pool, which is all the stream compares.
uint64_t bandedFrameHash(BandPool& pool, const platform::PixelView& pixels, std::vector<uint64_t>& digests);

}  // namespace agent
