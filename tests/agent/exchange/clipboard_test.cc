#include "agent/exchange/clipboard.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "agent/agent.h"
#include "base/utf8.h"
#include "fakes/fake_facilities.h"
#include "support/eventually.h"
#include "support/viewer_harness.h"

namespace agent {
namespace {

using namespace std::chrono_literals;

using testsupport::eventually;

// The clipboard task of viewer generation 3, ticking every 5 ms.
struct ClipboardTask {
  fakes::FakeFacilities os;
  fakes::FakeClipboard& clip = os.clipboard;
  Agent a;
  testsupport::ViewerLink viewer{a};
  base::SignalPtr ctx = base::makeSignal();
  base::SignalPtr done = base::makeSignal();
  std::shared_ptr<base::Queue<std::string>> in = std::make_shared<base::Queue<std::string>>(kClipInCapacity);
  std::thread task;

  static Timings fast() {
    Timings t;
    t.clipboardTick = 5ms;
    return t;
  }

  // The viewer the task is started for: generation 3 with the link's channel.
  ViewerRef self() {
    std::lock_guard lock(a.mu);
    return ViewerRef{a.peer.gen, a.peer.channel};
  }

  ClipboardTask() : a(AgentConfig{}, os.take({fakes::Facility::kClipboard}), fast()) {
    {
      std::lock_guard lock(a.mu);
      a.peer.gen = 3;
    }
    task = std::thread([this] {
      a.clipboardLoop(ctx, self(), in);
      done->close();
    });
    // The task has taken the number of what was there before admission.
    EXPECT_TRUE(eventually([&] { return clip.sequenceCalls() > 0; }));
  }
  ~ClipboardTask() {
    ctx->close();
    task.join();
  }

  std::optional<std::string> nextClipboardText() {
    auto s = viewer.next();
    if (!s || s->message.Type != "clipboard") return std::nullopt;
    return s->message.Text;
  }
};

TEST(ClipboardLoop, SendsEachLocalCopyButNotWhatWasThereBefore) {
  ClipboardTask t;
  fakes::FakeClipboard* clip = &t.clip;
  // Copied before the task started: (seq 7 at start) stays local.
  EXPECT_TRUE(t.viewer.quiet());
  clip->copy("primeiro");
  EXPECT_EQ(t.nextClipboardText(), "primeiro");
  clip->copy("primeiro");  // the same text copied again is a new copy
  EXPECT_EQ(t.nextClipboardText(), "primeiro");
  clip->copy("");  // an empty text is not sent
  const int before = clip->reads();
  EXPECT_TRUE(eventually([&] { return clip->reads() > before; }));
  clip->copyImage();
  EXPECT_TRUE(eventually([&] { return clip->reads() > before + 1; }));
  EXPECT_TRUE(t.viewer.quiet());
  clip->copy("depois da imagem");
  EXPECT_EQ(t.nextClipboardText(), "depois da imagem");
}

TEST(ClipboardLoop, WritesTheViewersTextWithoutSendingItBack) {
  ClipboardTask t;
  ASSERT_TRUE(t.in->offer("do técnico"));
  ASSERT_TRUE(eventually([&] { return t.clip.written().size() == 1; }));
  EXPECT_EQ(t.clip.written()[0], "do técnico");
  // Several ticks later the viewer's own text has not come back.
  const int calls = t.clip.sequenceCalls();
  EXPECT_TRUE(eventually([&] { return t.clip.sequenceCalls() > calls + 3; }));
  EXPECT_TRUE(t.viewer.quiet());
  EXPECT_EQ(t.clip.reads(), 0);

  // An empty text from the viewer empties the clipboard.
  ASSERT_TRUE(t.in->offer(""));
  ASSERT_TRUE(eventually([&] { return t.clip.written().size() == 2; }));
  EXPECT_EQ(t.clip.written()[1], "");
}

TEST(ClipboardLoop, TakesViewerTextsUpToTheLimit) {
  ClipboardTask t;
  const std::string atLimit(platform::kClipboardLimit, 'a');
  ASSERT_TRUE(t.in->offer(atLimit + "b"));
  ASSERT_TRUE(t.in->offer(atLimit));
  ASSERT_TRUE(eventually([&] { return !t.clip.written().empty(); }));
  EXPECT_TRUE(t.viewer.quiet());
  ASSERT_EQ(t.clip.written().size(), 1u);
  EXPECT_EQ(t.clip.written()[0].size(), atLimit.size());
}

TEST(ClipboardLoop, EndsWhenTheViewerIsReplacedOrGone) {
  for (bool replaced : {true, false}) {
    SCOPED_TRACE(replaced ? "replaced" : "gone");
    ClipboardTask t;
    {
      std::lock_guard lock(t.a.mu);
      if (replaced) {
        ++t.a.peer.gen;
      } else {
        t.a.viewer = false;
      }
    }
    EXPECT_TRUE(t.done->waitFor(10s));
    t.clip.copy("tarde demais");
    EXPECT_TRUE(t.viewer.quiet());
  }
}

TEST(ClipboardLoop, NothingOfAnEndedViewerGoesEitherWay) {
  ClipboardTask t;
  // The task is reading a local copy when the viewer is replaced, and a
  // text from that viewer is still queued.
  t.clip.holdReads();
  t.clip.copy("cópia local");
  ASSERT_TRUE(t.clip.waitReading(10s));
  ASSERT_TRUE(t.in->offer("do técnico"));
  {
    std::lock_guard lock(t.a.mu);
    ++t.a.peer.gen;
  }
  t.clip.releaseReads();
  EXPECT_TRUE(t.done->waitFor(10s));
  EXPECT_TRUE(t.viewer.quiet());
  EXPECT_TRUE(t.clip.written().empty());
}

TEST(ClipboardText, CutsAtNulAndAtTheUnitLimit) {
  const std::u16string million(1000000, u'x');
  EXPECT_EQ(platform::clipboardText(million), std::string(platform::kClipboardLimit, 'x'));

  // A pair cut in half by the limit leaves a lone surrogate: U+FFFD.
  std::u16string pairAtEnd(platform::kClipboardLimit - 1, u'x');
  pairAtEnd += u"\U0001F600";
  EXPECT_EQ(platform::clipboardText(pairAtEnd), std::string(platform::kClipboardLimit - 1, 'x') + "\uFFFD");

  EXPECT_EQ(platform::clipboardText(u"até\0depois"), "até");
  EXPECT_EQ(platform::clipboardTextFromUtf8(std::string("a\0b", 3)), "a");
  // UTF-8 above the limit counts in UTF-16 units: 2^17 emoji are 2^18 units.
  std::string emoji;
  for (size_t i = 0; i < platform::kClipboardLimit / 2 + 1; ++i) emoji += "😀";
  EXPECT_EQ(base::countUtf16Units(platform::clipboardTextFromUtf8(emoji)), platform::kClipboardLimit);
}

}  // namespace
}  // namespace agent
