#pragma once

#include <cstdint>
#include <vector>

namespace bench {

// A synthetic but realistic desktop of w × h pixels as B, G, R, X rows (the
// capture layout): a smooth wallpaper, a task bar, two application windows
// with title bars, tool bars, side lists and lines of text, and a photo-like
// region with texture. Sizes of the elements follow the picture's width, as
// they would on a display with matching scaling. The same size always gives
// the same bytes.
std::vector<uint8_t> desktopPicture(int w, int h);

}  // namespace bench
