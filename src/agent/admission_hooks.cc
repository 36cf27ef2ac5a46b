// The viewer-side operations that the relay reader calls, in the form this
// build ships until viewer admission and sealed dispatch land: no viewer is
// ever admitted, so nothing here answers a viewer, and nothing is logged
// that could carry the access code or a handshake value.

#include "agent/agent.h"

namespace agent {

// A join makes every task of the previous viewer stale; with no handshake
// to offer, the viewer simply gets no answer.
void Agent::beginHandshake() {
  std::lock_guard lock(mu);
  ++peer.gen;
  peer.channel.reset();
  peer.party.reset();
  peer.acks = false;
  peer.video = FrameFeedback{};
}

// A handshake answer is only ever good for the party it was made against;
// none is held here, so the answer is used up and ignored.
void Agent::finishHandshake(const base::SignalPtr& /*ctx*/, const wire::Message& /*m*/) {
  std::lock_guard lock(mu);
  peer.party.reset();
}

void Agent::endViewer() {
  std::shared_ptr<base::Queue<bool>> decision;
  {
    std::lock_guard lock(mu);
    ++peer.gen;
    peer.party.reset();
    peer.channel.reset();
    peer.acks = false;
    peer.video = FrameFeedback{};
    peer.clipIn.reset();
    chat.clear();
    decision = peer.decision;
    viewer = false;
    if (state == kEmSessao || state == kPedido) state = kPronto;
  }
  // A waiting request resolves as refused; the offer never waits.
  if (decision) decision->offer(false);
  releaseAllInput();
}

// Sealed frames are accepted only from an admitted viewer; none is.
void Agent::handleSealed(std::string_view /*frame*/) {}

// No input is ever injected in this build, so none can be held down.
void Agent::releaseAllInput() {}

}  // namespace agent
