/*
 * Parses an icon directory held in memory; each result views its image bytes in the caller's
 * buffer, which must outlive it. One bad entry rejects the whole file.
 */
#include "platform/icon_file.h"

namespace platform {
namespace {

constexpr size_t kHeaderSize = 6;
constexpr size_t kEntrySize = 16;

// Little-endian read of n bytes, at most 4. It checks no bounds, so callers test the length first.
uint32_t le(std::string_view b, size_t at, size_t n) {
  uint32_t v = 0;
  for (size_t i = 0; i < n; ++i) v |= static_cast<uint32_t>(static_cast<unsigned char>(b[at + i])) << (8 * i);
  return v;
}

}  // namespace

Result<std::vector<IconImage>> readIconFile(std::string_view file) {
  const Error invalid("arquivo de ícone inválido");
  // Reserved 0, type 1 (icon; 2 would be a cursor), then the image count.
  if (file.size() < kHeaderSize || le(file, 0, 2) != 0 || le(file, 2, 2) != 1) return invalid;
  const size_t count = le(file, 4, 2);
  // Covers every directory read in the loop: two images need 6 + 2 * 16 = 38 bytes.
  if (count == 0 || file.size() < kHeaderSize + count * kEntrySize) return invalid;
  std::vector<IconImage> images;
  images.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    const size_t e = kHeaderSize + i * kEntrySize;
    const uint64_t size = le(file, e + 8, 4);
    const uint64_t offset = le(file, e + 12, 4);
    // Both values come from 32-bit fields, so their 64-bit sum cannot wrap past this test.
    if (size == 0 || offset + size > file.size()) return invalid;
    IconImage img;
    img.width = le(file, e, 1) == 0 ? 256 : static_cast<int>(le(file, e, 1));
    img.height = le(file, e + 1, 1) == 0 ? 256 : static_cast<int>(le(file, e + 1, 1));
    img.colorCount = static_cast<int>(le(file, e + 2, 1));
    img.planes = static_cast<int>(le(file, e + 4, 2));
    img.bitCount = static_cast<int>(le(file, e + 6, 2));
    img.bytes = file.substr(offset, size);
    images.push_back(img);
  }
  return images;
}

}  // namespace platform
