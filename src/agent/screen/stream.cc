#include "agent/screen/stream.h"

#include <optional>

#include "agent/agent.h"
#include "agent/screen/frame.h"
#include "wire/message.h"

namespace agent {
namespace {

wire::Message screenMessage(int width, int height, int count, int64_t index) {
  wire::Message m;
  m.Type = "screen";
  m.Platform = "windows";
  m.Width = width;
  m.Height = height;
  m.Caps = wire::agentCaps();
  m.Monitors = count;
  m.Monitor = index;
  return m;
}

}  // namespace

void stream(Agent& a, base::SignalPtr ctx, ViewerRef v) {
  const Timings& timings = a.timings;
  if (!a.os.screen || !ctx) return;
  FramePipeline pipe(a.monitors, *a.os.screen);
  base::Ticker ticker(timings.frameTick);

  // What the viewer was last told, and what went with the last frame sent.
  int announcedW = -1;
  int announcedH = -1;
  int64_t announcedIndex = -1;
  int sentCount = -1;
  uint64_t lastHash = 0;
  std::optional<FrameProfile> lastProfile;

  for (bool firstPass = true;; firstPass = false) {
    if (!firstPass && !ticker.wait({ctx.get()})) return;

    FrameProfile profile;
    uint64_t prev = lastHash;
    {
      std::lock_guard lock(a.mu);
      if (!a.viewer || a.peer.gen != v.gen || ctx->closed()) return;
      profile = a.peer.video.profile();
      // A viewer that never acknowledges is not paced at all.
      if (a.peer.acks && !a.peer.video.ready(base::Clock::now())) continue;
      // A new monitor or a new level must give a frame even on a still screen.
      if (a.peer.newMonitor || (lastProfile && *lastProfile != profile)) prev = 0;
    }

    Result<Frame> frame = pipe.captureScreen(prev, profile);
    if (!frame.ok()) {
      {
        std::lock_guard lock(a.mu);
        a.failure = frame.error().message();
        a.captureError = a.failure;
        a.captureFailed = true;
      }
      if (!base::sleepFor(timings.captureRetry, ctx)) return;
      continue;
    }
    a.clearCaptureFailure();
    if (frame->jpeg.empty()) continue;  // unchanged

    const int64_t index = a.monitors.selectedMonitor();
    const int count = a.monitors.monitorCount();
    if (frame->width != announcedW || frame->height != announcedH || index != announcedIndex || count != sentCount) {
      {
        std::lock_guard lock(a.mu);
        // The capture took time: a newer viewer's frame size is not ours.
        if (!a.viewer || a.peer.gen != v.gen) return;
        a.width = frame->width;
        a.height = frame->height;
        a.failure.clear();
      }
      if (!a.sendSealedJsonFor(v, screenMessage(frame->width, frame->height, count, index)).ok()) return;
      announcedW = frame->width;
      announcedH = frame->height;
      announcedIndex = index;
    }
    {
      std::lock_guard lock(a.mu);
      if (a.peer.gen != v.gen) return;
      a.peer.video.sent(base::Clock::now());
      a.peer.newMonitor = false;
    }
    if (!a.sendSealedFor(v, SealedKind::kFrame, frame->jpeg).ok()) return;
    sentCount = count;
    lastProfile = profile;
    lastHash = frame->hash;
  }
}

}  // namespace agent
