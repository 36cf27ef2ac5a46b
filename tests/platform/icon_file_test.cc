#include "platform/icon_file.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "agent/panel/tray.h"

namespace platform {
namespace {

TEST(IconFile, TheProgramIconHoldsSevenPngImages) {
  Result<std::vector<IconImage>> images = readIconFile(agent::trayIcon());
  ASSERT_TRUE(images.ok()) << images.error().message();
  std::vector<int> sizes;
  for (const IconImage& img : *images) {
    sizes.push_back(img.width);
    EXPECT_EQ(img.height, img.width);
    EXPECT_EQ(img.bitCount, 32);
    EXPECT_EQ(img.bytes.substr(0, 8), std::string_view("\x89PNG\r\n\x1a\n", 8));
  }
  EXPECT_EQ(sizes, (std::vector<int>{16, 24, 32, 48, 64, 128, 256}));
}

TEST(IconFile, RefusesWhatIsNotAnIconFile) {
  const std::string_view icon = agent::trayIcon();
  std::string cursor(icon);
  cursor[2] = 2;
  std::string empty(icon.substr(0, 6));
  empty[4] = 0;
  std::string imageOutside(icon);
  imageOutside[6 + 12] = '\xff';  // the first image's offset, past the end
  imageOutside[6 + 15] = '\x7f';
  const std::string cases[] = {
      "",
      std::string(icon.substr(0, 5)),
      cursor,
      empty,
      std::string(icon.substr(0, 6 + 16 * 3)),  // a directory cut short
      std::string(icon.substr(0, icon.size() - 1)),  // the last image cut short
      imageOutside,
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    Result<std::vector<IconImage>> r = readIconFile(cases[i]);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), "arquivo de ícone inválido");
  }
}

}  // namespace
}  // namespace platform
