#include "agent/screen/stream.h"

#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <chrono>
#include <string>

#include "agent/agent.h"
#include "support/viewer_harness.h"
#include "wire/message.h"

namespace agent {
namespace {

using testsupport::HarnessOptions;
using testsupport::Viewer;
using testsupport::ViewerHarness;

TEST(Stream, AStreamOutlivedByItsViewerSendsNothingToTheNext) {
  HarnessOptions o;
  o.withScreen = true;
  ViewerHarness h(o);
  h.screen.items = {{{0, 0, 1920, 1080}, true}};
  // The first viewer's stream is still in its first capture when the next
  // viewer is admitted.
  h.screen.holdCaptures();
  h.admitted();
  ASSERT_TRUE(h.screen.waitCapturing(testsupport::kLimit));
  Viewer next = h.admitted();
  h.screen.releaseCaptures();

  // A still screen: the next viewer's own stream sends one "screen" and one
  // frame; nothing of the older stream reaches it.
  int screens = 0, frames = 0;
  while (!h.quiet(std::chrono::milliseconds(300))) {
    auto s = h.nextSealed(next);
    ASSERT_TRUE(s);
    if (s->kind == 2) {
      ++frames;
      continue;
    }
    Result<wire::Message> m = wire::fromJson(s->payload);
    ASSERT_TRUE(m.ok());
    EXPECT_EQ(m->Type, "screen");
    EXPECT_EQ(frames, 0) << "the frame comes after its announcement";
    ++screens;
  }
  EXPECT_EQ(screens, 1);
  EXPECT_EQ(frames, 1);
  EXPECT_TRUE(h.locked([](Agent& a) { return a.width == 1920 && a.height == 1080; }));
}

// A new quality level on a still screen (the platform says its pixels are
// those of the last full capture) still brings a frame at the new size,
// and that frame shows the last full capture.
TEST(Stream, ANewLevelOnAStillScreenEncodesTheLastFullCapture) {
  HarnessOptions o;
  o.withScreen = true;
  ViewerHarness h(o);
  h.screen.items = {{{0, 0, 1920, 1080}, true}};
  h.screen.fill = 0x9C;
  Viewer v = h.admitted();
  int frames = 0;
  while (frames == 0) {
    auto s = h.nextSealed(v);
    ASSERT_TRUE(s);
    if (s->kind == 2) ++frames;
  }
  h.screen.reportUnchanged = true;
  ASSERT_TRUE(h.quiet(std::chrono::milliseconds(300))) << "a still screen sends nothing";

  h.locked([](Agent& a) { a.peer.video.level = 1; });
  const FrameProfile level = kFrameProfiles[1];
  std::optional<wire::Message> screen = h.nextControl(v, "screen");
  ASSERT_TRUE(screen);
  EXPECT_EQ(screen->Width, level.width);
  EXPECT_EQ(screen->Height, level.width * 1080 / 1920);
  auto frame = h.nextSealed(v);
  ASSERT_TRUE(frame);
  ASSERT_EQ(frame->kind, 2);

  tjhandle d = tjInitDecompress();
  int w = 0, hgt = 0, sub = 0, space = 0;
  const auto* jpeg = reinterpret_cast<const unsigned char*>(frame->payload.data());
  const auto size = static_cast<unsigned long>(frame->payload.size());
  ASSERT_EQ(tjDecompressHeader3(d, jpeg, size, &w, &hgt, &sub, &space), 0);
  EXPECT_EQ(w, level.width);
  std::vector<uint8_t> rgb(static_cast<size_t>(w) * hgt * 3);
  ASSERT_EQ(tjDecompress2(d, jpeg, size, rgb.data(), w, 0, hgt, TJPF_RGB, 0), 0);
  tjDestroy(d);
  for (size_t i = 0; i < rgb.size(); i += 997) ASSERT_NEAR(rgb[i], 0x9C, 2) << "byte " << i;
}

}  // namespace
}  // namespace agent
