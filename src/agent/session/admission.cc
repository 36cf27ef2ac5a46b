// Viewer admission: the key agreement with its lock-out, the approval wait
// with the native prompt, and the end of a viewer.

#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "agent/agent.h"
#include "agent/exchange/clipboard.h"
#include "agent/exchange/file_receive.h"
#include "agent/machine/notices.h"
#include "agent/screen/stream.h"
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

// "denied" with its reason, then "kick" so the relay ends the viewer; both
// on the connection the viewer came over, never on a newer one.
void deny(Agent& a, const ConnectionPtr& own, std::string_view reason) {
  wire::Message denied = relayMessage("denied");
  denied.Error = std::string(reason);
  (void)a.sendJson(own, denied);  // a lost message is not retried
  (void)a.sendJson(own, relayMessage("kick"));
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
                 const std::shared_ptr<base::Queue<Answer>>& decision) {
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
      const Answer local = *answer == platform::PromptAnswer::kAllow ? Answer::kAllow : Answer::kRefuse;
      (void)decision->offer(local);  // full: already decided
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

void PeerState::forgetViewer() {
  ++gen;
  party.reset();
  channel.reset();
  link.reset();
  acks = false;
  video = FrameFeedback{};
  newMonitor = false;
  clipIn.reset();
  // The waiting request is stale from now on: its wait (and its prompt)
  // ends at once rather than after its time-out, and as its generation is
  // gone it sends and installs nothing, whatever the answer.
  if (decision) (void)decision->offer(Answer::kRefuse);
}

void Agent::beginHandshake(const ConnectionPtr& own) {
  bool locked;
  std::string machineId, accessCode;
  std::shared_ptr<IncomingFile> dropped;
  {
    std::lock_guard lock(mu);
    peer.forgetViewer();
    peer.link = own;
    // The frame size is the new viewer's to announce; until then its
    // pointer input has nothing to be mapped against.
    width = 0;
    height = 0;
    dropped = dropFileLocked();
    // The previous viewer's download must neither block the next one nor
    // seal its bytes for it.
    dropDownloadLocked();
    monitors.selectMonitor(0);
    locked = lockout.locked(base::Clock::now());
    machineId = id;
    accessCode = code;
  }
  dropped.reset();  // the partial file goes here, outside mu
  // Keys and buttons the interrupted viewer held must not stay down through
  // the next request.
  releaseAllInput();
  if (locked) {
    deny(*this, own, kLockedOut);
    return;
  }
  std::string sid = secure::NewSid();
  auto party = std::make_shared<secure::Party>(secure::NewParty(machineId, accessCode, sid));
  wire::Message challenge = relayMessage("pake");
  challenge.Sid = base::base64Encode(sid);
  challenge.Pub = base::base64Encode(party->Y());
  {
    std::lock_guard lock(mu);
    peer.party = party;
    peer.sid = std::move(sid);
  }
  (void)sendJson(own, challenge);
}

void Agent::finishHandshake(const base::SignalPtr& ctx, const ConnectionPtr& own, const wire::Message& m) {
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
      lockout.fail(base::Clock::now());
    }
    (void)sendJson(own, relayMessage("auth_failed"));
    return;
  }
  {
    std::lock_guard lock(mu);
    lockout.succeed();
  }
  (void)sendJson(own, relayMessage("auth_ok"));
  wire::Message ok = relayMessage("pake_ok");
  ok.Confirm = base::base64Encode(keys->ConfirmAgent());
  (void)sendJson(own, ok);
  auto channel = std::make_shared<secure::Channel>(keys->AgentChannel());
  keys.reset();  // the key material is wiped as soon as the channel holds it
  viewerTasks_.start([this, ctx, own, gen, channel] { awaitApproval(ctx, own, gen, channel); });
}

void Agent::awaitApproval(base::SignalPtr ctx, ConnectionPtr own, uint64_t gen,
                          std::shared_ptr<secure::Channel> channel) {
  auto decision = std::make_shared<base::Queue<Answer>>(1);
  bool automatic;
  {
    std::lock_guard lock(mu);
    if (peer.gen != gen || !sharingOnLocked(ctx)) return;
    if (peer.decision) (void)peer.decision->offer(Answer::kRefuse);  // a stale request still waiting
    peer.decision = decision;
    state = State::kAwaitingApproval;
    automatic = unattended && peer.trusted;
  }

  // Fails closed: only an explicit yes (or the automatic one) admits.
  Answer answer = automatic ? Answer::kAllow : Answer::kRefuse;
  if (!automatic) {
    NativeApproval prompt(os.prompter.get(), timings.approvalWait, decision);
    std::optional<Answer> local =
        decision->receive({ctx.get(), viewerTasks_.closing().get()}, base::Clock::now() + timings.approvalWait);
    answer = local.value_or(Answer::kRefuse);
  }  // the prompt is closed here, in every case
  const bool allow = answer == Answer::kAllow;

  auto clipIn = std::make_shared<base::Queue<std::string>>(kClipInCapacity);
  bool current;
  {
    std::lock_guard lock(mu);
    // A newer request owns the queue once it has stored its own.
    if (peer.decision == decision) peer.decision.reset();
    // Sharing turned off (or restarted) while the request waited: stop's
    // "parado", or the new sharing's own state, stands.
    current = peer.gen == gen && sharingOnLocked(ctx);
    if (current && allow) {
      peer.channel = channel;
      peer.clipIn = clipIn;
      viewer = true;
      state = State::kInSession;
    } else if (current) {
      state = State::kReady;
    }
  }
  if (!current) return;  // a newer viewer or sharing owns the slot: nothing is sent
  if (!allow) {
    deny(*this, own, kRefused);
    return;
  }
  const ViewerRef self{gen, channel};
  viewerTasks_.start([this, ctx, self, clipIn] { clipboardLoop(ctx, self, clipIn); });
  viewerTasks_.start([this, ctx, self] { stream(*this, ctx, self); });
}

Status Agent::answerApproval(Answer answer) {
  std::shared_ptr<base::Queue<Answer>> decision;
  {
    std::lock_guard lock(mu);
    decision = peer.decision;
  }
  if (!decision) return Error(std::string(kNoRequest));
  (void)decision->offer(answer);  // full: an earlier answer decides
  return Status::Ok();
}

std::shared_ptr<IncomingFile> Agent::endViewerLocked() {
  // Also resolves the waiting request as refused; its generation is gone,
  // so it sends nothing.
  peer.forgetViewer();
  width = 0;
  height = 0;
  chat.clear();
  std::shared_ptr<IncomingFile> dropped = dropFileLocked();
  dropDownloadLocked();
  viewer = false;
  if (state == State::kInSession || state == State::kAwaitingApproval) state = State::kReady;
  return dropped;
}

void Agent::endViewer() {
  std::shared_ptr<IncomingFile> dropped;
  {
    std::lock_guard lock(mu);
    dropped = endViewerLocked();
  }
  dropped.reset();  // the partial file goes here, outside mu
  releaseAllInput();
}

void Agent::endViewerOf(const ConnectionPtr& own) {
  std::shared_ptr<IncomingFile> dropped;
  {
    std::lock_guard lock(mu);
    // A handshake of a newer connection owns the slot: its viewer, its
    // held input and its files are not this reader's to end.
    if (peer.link && peer.link != own) return;
    dropped = endViewerLocked();
  }
  dropped.reset();
  releaseAllInput();
}

void Agent::releaseAllInput() { injector.releaseAllInput(); }

}  // namespace agent
