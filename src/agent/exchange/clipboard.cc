// Two-way clipboard text for the admitted viewer, over the platform's
// clipboard: polled through its sequence number, read only when it moved.

#include "agent/exchange/clipboard.h"

#include "agent/agent.h"
#include "base/utf8.h"

namespace agent {

void Agent::clipboardLoop(base::SignalPtr ctx, ViewerRef v, std::shared_ptr<base::Queue<std::string>> in) {
  platform::Clipboard* clip = os.clipboard.get();
  if (!clip || !in) return;
  const auto current = [&] {
    std::lock_guard lock(mu);
    return peer.gen == v.gen && viewer;
  };
  // What is on the clipboard at admission stays local until it changes.
  uint32_t last = clip->sequence();
  const base::Duration period = timings.clipboardTick;
  base::TimePoint nextTick = base::Clock::now() + period;
  for (;;) {
    std::optional<std::string> text = in->receive({ctx.get()}, nextTick);
    if (ctx && ctx->closed()) return;
    if (text) {
      // Texts still queued when the viewer ended go with it.
      if (!current()) return;
      if (base::countCodePoints(*text) > kClipboardTextMax) continue;
      // Remembering the number of our own write keeps the viewer's text
      // from being sent back to it. A failed write is not retried.
      if (clip->write(*text).ok()) last = clip->sequence();
      continue;
    }
    // A tick; ticks missed while busy are dropped.
    const base::TimePoint now = base::Clock::now();
    while (nextTick <= now) nextTick += period;
    if (!current()) return;
    const uint32_t seq = clip->sequence();
    if (seq == last) continue;
    std::optional<std::string> local = clip->read();
    if (local && !local->empty()) {
      wire::Message m;
      m.Type = "clipboard";
      m.Text = std::move(*local);
      // Checked again as it is written: the read may have outlasted the
      // viewer. A lost send is not retried.
      (void)sendSealedJsonFor(v, m);
    }
    // Also when nothing could be read (an image, a busy clipboard): that
    // change is not tried again.
    last = seq;
  }
}

}  // namespace agent
