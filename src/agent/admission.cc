// Viewer admission: the key agreement with its lock-out, the approval wait
// with the native prompt, and the end of a viewer.

#include <climits>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "agent/agent.h"
#include "agent/clipboard.h"
#include "agent/lockout.h"
#include "agent/notices.h"
#include "agent/stream.h"
#include "base/base64.h"
#include "base/log.h"
#include "platform/prompt.h"
#include "secure/party.h"

namespace agent {
namespace {

constexpr std::string_view kLockedOut = "Muitas tentativas com senha errada. Aguarde alguns minutos.";
constexpr std::string_view kRefused = "O acesso foi recusado no computador remoto.";
constexpr std::string_view kNoRequest = "não há pedido de acesso";

wire::Message relayMessage(std::string_view type) {
  wire::Message m;
  m.Type = std::string(type);
  return m;
}

// "denied" with its reason, then "kick" so the relay ends the viewer.
void deny(Agent& a, std::string_view reason) {
  wire::Message denied = relayMessage("denied");
  denied.Error = std::string(reason);
  (void)a.sendJSON(denied);  // a lost message is not retried
  (void)a.sendJSON(relayMessage("kick"));
}

// Whether the viewer's answer proves the access code; the keys when it does.
std::optional<secure::Keys> verifyAnswer(const secure::Party& party, const wire::Message& m) {
  Result<std::string> pub = base::base64Decode(m.Pub);
  Result<std::string> confirm = base::base64Decode(m.Confirm);
  if (!pub.ok() || !confirm.ok()) return std::nullopt;
  Result<secure::Keys> keys = party.Finish(*pub, party.Y(), *pub);
  if (!keys.ok() || !keys->CheckViewer(*confirm)) return std::nullopt;
  return std::move(keys).value();
}

// The native prompt of one request. Its answer goes into the request's own
// decision queue, where it competes with the panel's: the first one counts.
// Closing it by its own handle never touches another request's prompt.
class NativeApproval {
 public:
  NativeApproval(platform::Prompter* prompter, base::Duration timeout,
                 const std::shared_ptr<base::Queue<bool>>& decision) {
    if (!prompter) return;
    platform::PromptRequest request = approvalRequest();
    request.timeout = timeout;
    Result<std::unique_ptr<platform::ApprovalPrompt>> opened = prompter->open(request);
    if (!opened.ok()) {
      base::logf("aviso de acesso: %s", opened.error().message().c_str());
      return;
    }
    prompt_ = std::move(opened).value();
    watcher_ = std::thread([p = prompt_.get(), decision] {
      Result<platform::PromptAnswer> answer = p->wait();
      // Closed by us or broken: no answer from the prompt; the panel and
      // the wait's own deadline still decide.
      if (!answer.ok() || *answer == platform::PromptAnswer::kClosed) return;
      (void)decision->offer(*answer == platform::PromptAnswer::kAllow);  // full: already decided
    });
  }
  ~NativeApproval() {
    if (!prompt_) return;
    prompt_->close();
    watcher_.join();
  }
  NativeApproval(const NativeApproval&) = delete;
  NativeApproval& operator=(const NativeApproval&) = delete;

 private:
  std::unique_ptr<platform::ApprovalPrompt> prompt_;
  std::thread watcher_;
};

}  // namespace

void Agent::beginHandshake() {
  bool locked;
  std::string machineId, accessCode;
  {
    std::lock_guard lock(mu);
    ++peer.gen;
    peer.channel.reset();
    peer.party.reset();
    peer.acks = false;
    peer.video = FrameFeedback{};
    dropFileLocked();
    monitors.selectMonitor(0);
    // The older request is stale from now on: end its wait (and its
    // prompt) at once rather than after its time-out. It never installs
    // anything, whatever the answer.
    if (peer.decision) (void)peer.decision->offer(false);
    locked = base::Clock::now() < peer.lockedTo;
    machineId = id;
    accessCode = code;
  }
  if (locked) {
    deny(*this, kLockedOut);
    return;
  }
  std::string sid = secure::NewSID();
  auto party = std::make_shared<secure::Party>(secure::NewParty(machineId, accessCode, sid));
  wire::Message challenge = relayMessage("pake");
  challenge.Sid = base::base64Encode(sid);
  challenge.Pub = base::base64Encode(party->Y());
  {
    std::lock_guard lock(mu);
    peer.party = party;
    peer.sid = std::move(sid);
  }
  (void)sendJSON(challenge);
}

void Agent::finishHandshake(const base::SignalPtr& ctx, const wire::Message& m) {
  std::shared_ptr<secure::Party> party;
  uint64_t gen;
  {
    std::lock_guard lock(mu);
    // Taken out first: whatever this answer is, it is the only one the
    // party serves.
    party = std::exchange(peer.party, nullptr);
    gen = peer.gen;
  }
  if (!party) return;

  std::optional<secure::Keys> keys = verifyAnswer(*party, m);
  if (!keys) {
    {
      std::lock_guard lock(mu);
      if (peer.fails < INT_MAX) ++peer.fails;
      peer.lockedTo = base::Clock::now() + lockWait(peer.fails);
    }
    (void)sendJSON(relayMessage("auth_failed"));
    return;
  }
  {
    std::lock_guard lock(mu);
    peer.fails = 0;
    peer.lockedTo = {};
  }
  (void)sendJSON(relayMessage("auth_ok"));
  wire::Message ok = relayMessage("pake_ok");
  ok.Confirm = base::base64Encode(keys->ConfirmAgent());
  (void)sendJSON(ok);
  auto channel = std::make_shared<secure::Channel>(keys->AgentChannel());
  keys.reset();  // the key material is wiped as soon as the channel holds it
  viewerTasks_.start([this, ctx, gen, channel] { awaitApproval(ctx, gen, channel); });
}

void Agent::awaitApproval(base::SignalPtr ctx, uint64_t gen, std::shared_ptr<secure::Channel> channel) {
  auto decision = std::make_shared<base::Queue<bool>>(1);
  bool automatic;
  {
    std::lock_guard lock(mu);
    if (peer.gen != gen) return;
    if (peer.decision) (void)peer.decision->offer(false);  // a stale request still waiting
    peer.decision = decision;
    state = kPedido;
    automatic = unattended && peer.trusted;
  }

  // Fails closed: only an explicit yes (or the automatic one) admits.
  bool allow = automatic;
  if (!automatic) {
    NativeApproval prompt(os.prompter, timings.approvalWait, decision);
    std::optional<bool> answer =
        decision->receive({ctx.get(), viewerTasks_.closing().get()}, base::Clock::now() + timings.approvalWait);
    allow = answer.value_or(false);
  }  // the prompt is closed here, in every case

  auto clipIn = std::make_shared<base::Queue<std::string>>(kClipInCapacity);
  bool current;
  {
    std::lock_guard lock(mu);
    // A newer request owns the queue once it has stored its own.
    if (peer.decision == decision) peer.decision.reset();
    current = peer.gen == gen;
    if (current && allow) {
      peer.channel = channel;
      peer.clipIn = clipIn;
      viewer = true;
      state = kEmSessao;
    } else if (current) {
      state = kPronto;
    }
  }
  if (!current) return;  // a newer viewer owns the slot: nothing is sent
  if (!allow) {
    deny(*this, kRefused);
    return;
  }
  viewerTasks_.start([this, ctx, gen, clipIn] { clipboardLoop(ctx, gen, clipIn); });
  viewerTasks_.start([this, ctx, gen] { stream(*this, ctx, gen); });
}

Status Agent::answerApproval(bool allow) {
  std::shared_ptr<base::Queue<bool>> decision;
  {
    std::lock_guard lock(mu);
    decision = peer.decision;
  }
  if (!decision) return Error(std::string(kNoRequest));
  (void)decision->offer(allow);  // full: an earlier answer decides
  return Status::Ok();
}

void Agent::endViewer() {
  {
    std::lock_guard lock(mu);
    ++peer.gen;
    peer.party.reset();
    peer.channel.reset();
    peer.acks = false;
    peer.video = FrameFeedback{};
    peer.clipIn.reset();
    chat.clear();
    dropFileLocked();
    dropDownloadLocked();
    // Resolves the waiting request as refused; its generation is gone, so
    // it sends nothing.
    if (peer.decision) (void)peer.decision->offer(false);
    viewer = false;
    if (state == kEmSessao || state == kPedido) state = kPronto;
  }
  releaseAllInput();
}

void Agent::releaseAllInput() { injector.releaseAllInput(); }

}  // namespace agent
