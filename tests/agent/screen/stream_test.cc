#include "agent/screen/stream.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace agent
