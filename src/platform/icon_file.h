#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace platform {

// One image of an icon file, as its directory describes it.
struct IconImage {
  int width = 0;   // pixels; the directory's 0 means 256
  int height = 0;
  int bitCount = 0;
  int colorCount = 0;  // palette size; 0 for true-colour images
  int planes = 0;
  std::string_view bytes;  // the image itself (PNG, or a BMP without its file header)
};

// The images of an icon file (.ico), in directory order. The views point
// into `file`. Error "arquivo de ícone inválido" when the header is not an
// icon's, the directory is empty, or an image lies outside the file.
Result<std::vector<IconImage>> readIconFile(std::string_view file);

}  // namespace platform
