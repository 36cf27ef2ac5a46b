/*
 * Paints a made-up desktop in software, back to front, into one pixel buffer. desktopPicture owns
 * the Canvas and lends it to the painters, which write through set and blend; both drop pixels
 * outside the picture, so shapes may hang over an edge. Later calls overwrite earlier ones, so
 * call order is stacking order. Variation comes from mix over fixed seeds, with no state kept
 * between calls.
 */
#include "desktop_picture.h"

#include <algorithm>
#include <cmath>

namespace bench {
namespace {

struct Canvas {
  int w, h;
  std::vector<uint8_t> px;

  // Ignores the top byte of rgb, so callers can pass a raw mix() value.
  void set(int x, int y, uint32_t rgb) {
    if (x < 0 || y < 0 || x >= w || y >= h) return;
    uint8_t* p = &px[(static_cast<size_t>(y) * w + x) * 4];
    p[0] = rgb & 0xFF;
    p[1] = (rgb >> 8) & 0xFF;
    p[2] = (rgb >> 16) & 0xFF;
    p[3] = 0;
  }
  // Weighted by alpha/256: 243 under ink 17 at alpha 80 gives (243 * 176 + 17 * 80) >> 8 = 172.
  // Red is taken unmasked, so rgb must fit in 24 bits.
  void blend(int x, int y, uint32_t rgb, int alpha) {  // alpha 0..256
    if (x < 0 || y < 0 || x >= w || y >= h) return;
    uint8_t* p = &px[(static_cast<size_t>(y) * w + x) * 4];
    const int c[3] = {static_cast<int>(rgb & 0xFF), static_cast<int>((rgb >> 8) & 0xFF), static_cast<int>(rgb >> 16)};
    for (int i = 0; i < 3; ++i) p[i] = static_cast<uint8_t>((p[i] * (256 - alpha) + c[i] * alpha) >> 8);
  }
  // Clips before looping; a zero or negative size draws nothing.
  void rect(int x0, int y0, int rw, int rh, uint32_t rgb) {
    for (int y = std::max(0, y0); y < std::min(h, y0 + rh); ++y)
      for (int x = std::max(0, x0); x < std::min(w, x0 + rw); ++x) set(x, y, rgb);
  }
  void frame(int x0, int y0, int rw, int rh, uint32_t rgb) {
    rect(x0, y0, rw, 1, rgb);
    rect(x0, y0 + rh - 1, rw, 1, rgb);
    rect(x0, y0, 1, rh, rgb);
    rect(x0 + rw - 1, y0, 1, rh, rgb);
  }
};

// Stateless integer hash, wrapping modulo 2^32. Each step is reversible, so different inputs never
// collide, but 0 maps to 0.
uint32_t mix(uint32_t v) {
  v ^= v >> 16;
  v *= 0x7feb352d;
  v ^= v >> 15;
  v *= 0x846ca68b;
  v ^= v >> 16;
  return v;
}

// Text: each "character" a pseudo-glyph on a 5 × 7 grid, drawn with soft
// edges as font smoothing would, at `scale` pixels per grid step.
void text(Canvas& c, int x, int y, int chars, uint32_t seed, uint32_t ink, int scale) {
  const int advance = 6 * scale;
  for (int i = 0; i < chars; ++i) {
    // The factor 131 keeps lines with neighbouring seeds from sharing characters, up to 131
    // characters a line.
    const uint32_t r = mix(seed * 131 + static_cast<uint32_t>(i));
    // The skipped position still takes its advance, because x is computed from i.
    if (r % 7 == 0) continue;  // a space between words
    // Sets bits 2, 7, 12, 17 and 22: the middle column of the top five rows.
    const uint32_t glyph = mix(r) | 0x00421084;  // every glyph has a stem
    for (int gy = 0; gy < 7; ++gy) {
      for (int gx = 0; gx < 5; ++gx) {
        // 35 cells share 32 bits, so the last three cells of the bottom row reuse bits 0 to 2.
        if (((glyph >> ((gy * 5 + gx) % 32)) & 1) == 0) continue;
        for (int sy = 0; sy < scale; ++sy)
          for (int sx = 0; sx < scale; ++sx) c.set(x + i * advance + gx * scale + sx, y + gy * scale + sy, ink);
        // Falls on the next cell's first column; if that cell is lit, its own pixels then cover
        // it.
        c.blend(x + i * advance + gx * scale + scale, y + gy * scale, ink, 80);  // smoothing fringe
      }
    }
  }
}

void wallpaper(Canvas& c) {
  for (int y = 0; y < c.h; ++y) {
    for (int x = 0; x < c.w; ++x) {
      const double u = static_cast<double>(x) / c.w, v = static_cast<double>(y) / c.h;
      // Stays within 0..1, which keeps red below 110, green up to 130 and blue up to 220, so no
      // clamping is needed.
      const double wave = 0.5 + 0.5 * std::sin(u * 5.0 + std::cos(v * 3.0) * 2.0);
      const int r = static_cast<int>(20 + 60 * v + 30 * wave);
      const int g = static_cast<int>(60 + 70 * wave * (1 - v));
      const int b = static_cast<int>(120 + 100 * (1 - u) * wave);
      c.set(x, y, (static_cast<uint32_t>(r) << 16) | (static_cast<uint32_t>(g) << 8) | static_cast<uint32_t>(b));
    }
  }
}

// Value noise in a few octaves: the texture of a photograph.
void photo(Canvas& c, int x0, int y0, int pw, int ph) {
  auto lattice = [](int x, int y, uint32_t seed) {
    return static_cast<double>(mix(static_cast<uint32_t>(x) * 73856093u ^ static_cast<uint32_t>(y) * 19349663u ^ seed) & 0xFFFF) /
           65535.0;
  };
  // Blends the four surrounding lattice values with smoothstep weights, whose slope is zero at
  // cell borders, so no creases show there.
  auto noise = [&](double x, double y, uint32_t seed) {
    const int ix = static_cast<int>(std::floor(x)), iy = static_cast<int>(std::floor(y));
    const double fx = x - ix, fy = y - iy;
    const double sx = fx * fx * (3 - 2 * fx), sy = fy * fy * (3 - 2 * fy);
    const double a = lattice(ix, iy, seed), b = lattice(ix + 1, iy, seed);
    const double d = lattice(ix, iy + 1, seed), e = lattice(ix + 1, iy + 1, seed);
    return (a + (b - a) * sx) * (1 - sy) + (d + (e - d) * sx) * sy;
  };
  for (int y = 0; y < ph; ++y) {
    for (int x = 0; x < pw; ++x) {
      const double u = x * 12.0 / pw, v = y * 8.0 / ph;
      double n = 0, amp = 0.5, f = 1;
      // The amplitudes add up to 0.96875, so n stays below 1. The step of 2.1 rather than 2 keeps
      // the octaves' lattices from lining up.
      for (int o = 0; o < 5; ++o, amp *= 0.5, f *= 2.1) n += amp * noise(u * f, v * f, 17u + static_cast<uint32_t>(o));
      const double sky = static_cast<double>(y) / ph;
      const double grain = (mix(static_cast<uint32_t>(x * 7919 + y * 104729)) & 15) - 7.5;
      const int r = std::clamp(static_cast<int>(90 + 120 * n * sky + 60 * (1 - sky) + grain), 0, 255);
      const int g = std::clamp(static_cast<int>(70 + 150 * n * sky + 90 * (1 - sky) + grain), 0, 255);
      // Blue can reach about 275 near the top, and would spill into the green bits when packed
      // without the clamp.
      const int b = std::clamp(static_cast<int>(40 + 80 * n + 150 * (1 - sky) + grain), 0, 255);
      c.set(x0 + x, y0 + y, (static_cast<uint32_t>(r) << 16) | (static_cast<uint32_t>(g) << 8) | static_cast<uint32_t>(b));
    }
  }
}

// A window: title bar with its buttons, a tool bar, a side list, a white
// document with lines of text.
void window(Canvas& c, int x, int y, int ww, int wh, int s, uint32_t seed, uint32_t accent) {
  // Multiplying before dividing keeps the quarter steps: s = 5 gives 37, where 30 * (s / 4) would
  // give 30.
  const int title = 30 * s / 4;
  c.rect(x + 6, y + 6, ww, wh, 0x303030);  // shadow
  c.rect(x, y, ww, wh, 0xF3F3F3);
  c.frame(x, y, ww, wh, 0x9A9A9A);
  c.rect(x, y, ww, title, accent);
  // s / 4 is 0 for s below 4, so max keeps the divisor and the glyph scale at least 1.
  text(c, x + 12 * s / 4, y + 8 * s / 4, std::min(40, ww / (6 * std::max(1, s / 4)) - 10), seed, 0xFFFFFF, std::max(1, s / 4));
  for (int i = 0; i < 3; ++i) c.rect(x + ww - (i + 1) * 46 * s / 4, y, 46 * s / 4 - 1, title, i == 0 ? 0xC42B1C : accent);
  const int bar = 40 * s / 4;
  c.rect(x + 1, y + title, ww - 2, bar, 0xE6E6E6);
  for (int i = 0; i < std::min(12, ww / (40 * s / 4) - 1); ++i) {
    c.rect(x + 10 + i * 38 * s / 4, y + title + 8 * s / 4, 26 * s / 4, 24 * s / 4, mix(seed + i) | 0x404040);
  }
  const int side = ww / 4;
  c.rect(x + 1, y + title + bar, side, wh - title - bar - 1, 0xEDEDED);
  const int row = 24 * s / 4;
  // Only rows that fit whole are drawn: a height of 712 at s = 4 leaves 634, enough for 26 rows of
  // 24.
  for (int r = 0; (r + 1) * row < wh - title - bar - 8; ++r) {
    // The highlight goes down before the row's icon and text, which would otherwise be hidden.
    if (r == 3) c.rect(x + 1, y + title + bar + r * row, side, row, 0xCCE4F7);
    c.rect(x + 8 * s / 4, y + title + bar + r * row + 6 * s / 4, 12 * s / 4, 12 * s / 4, 0xE8A33D);
    text(c, x + 26 * s / 4, y + title + bar + r * row + 6 * s / 4, std::max(0, side / (6 * std::max(1, s / 4)) - 6), seed + 97 + r,
         0x202020, std::max(1, s / 4));
  }
  const int docX = x + side + 16, docY = y + title + bar + 12;
  c.rect(docX - 6, docY - 6, ww - side - 26, wh - title - bar - 18, 0xFFFFFF);
  const int line = 22 * s / 4;
  for (int l = 0; (l + 1) * line < wh - title - bar - 40; ++l) {
    // Up to 24 characters are taken off for a ragged right edge; narrow windows can go negative,
    // hence the clamp below.
    const int chars = (ww - side - 60) / (6 * std::max(1, s / 4)) - static_cast<int>(mix(seed + l) % 25);
    text(c, docX, docY + l * line, std::max(0, chars), seed * 31 + l, l % 9 == 0 ? 0x1A4E8A : 0x111111,
         std::max(1, s / 4));
  }
}

}  // namespace

std::vector<uint8_t> desktopPicture(int w, int h) {
  Canvas c{w, h, std::vector<uint8_t>(static_cast<size_t>(w) * h * 4)};
  // 1366 wide gives 2, 2560 gives 5 and 3840 gives 8. The floor of 2 keeps divisors such as 40 * s
  // / 4 above zero.
  const int s = std::max(2, 4 * w / 1920);  // UI scale in quarters: 4 at 1920 pixels wide
  wallpaper(c);
  // Desktop icons.
  for (int i = 0; i < 6; ++i) {
    c.rect(20 * s / 4, (20 + i * 90) * s / 4, 48 * s / 4, 48 * s / 4, mix(77 + i) | 0x202020);
    text(c, 14 * s / 4, (74 + i * 90) * s / 4, 9, 300 + i, 0xFFFFFF, std::max(1, s / 4));
  }
  window(c, w * 8 / 100, h * 6 / 100, w * 55 / 100, h * 70 / 100, s, 11, 0x2B579A);
  // Drawn second, so it overlaps the first window.
  window(c, w * 45 / 100, h * 22 / 100, w * 50 / 100, h * 66 / 100, s, 23, 0x217346);
  // The photo open in the front window's document.
  photo(c, w * 60 / 100, h * 36 / 100, w * 32 / 100, h * 40 / 100);
  // Task bar with its buttons and the clock.
  const int bar = 48 * s / 4;
  // Painted after the windows and photo, so it stays on top.
  c.rect(0, h - bar, w, bar, 0x1F1F1F);
  for (int i = 0; i < 10; ++i) c.rect(w / 2 - 5 * 48 * s / 4 + i * 48 * s / 4 + 6, h - bar + 8, 36 * s / 4, 32 * s / 4, mix(900 + i) | 0x303030);
  text(c, w - 90 * s / 4, h - bar + 10 * s / 4, 5, 4242, 0xFFFFFF, std::max(1, s / 4));
  text(c, w - 90 * s / 4, h - bar + 26 * s / 4, 10, 4343, 0xDDDDDD, std::max(1, s / 4));
  return c.px;
}

}  // namespace bench
