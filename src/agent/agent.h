#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "agent/exchange/chat_msg.h"
#include "agent/screen/frame_feedback.h"
#include "agent/screen/input.h"
#include "agent/screen/monitors.h"
#include "agent/session/lockout.h"
#include "agent/task_group.h"
#include "agent/timings.h"
#include "base/error.h"
#include "base/sync.h"
#include "platform/facilities.h"
#include "platform/relay_address.h"
#include "platform/transport.h"
#include "wire/message.h"

namespace secure {
class Party;
class Channel;
}  // namespace secure

namespace agent {

struct IncomingFile;  // the file being received
struct Outgoing;      // the download in progress

using ConnectionPtr = std::shared_ptr<platform::Connection>;

// What the agent is doing, as the status snapshot, the panel page and the
// tray see it.
enum class State {
  kStopped,           // sharing is off
  kConnecting,        // (re)connecting to the relay
  kReady,             // registered, no viewer
  kAwaitingApproval,  // admission is being decided
  kInSession,         // a viewer is admitted
  kDisconnected,      // refused for good, no retry
};

// The state's word on the wire, one of exactly six that the panel page and
// the tray know: "parado", "conectando", "pronto", "pedido", "em sessão",
// "desconectado".
std::string_view stateWord(State state);

// The kinds of sealed frame: the first plaintext byte of each.
enum class SealedKind : uint8_t {
  kControl = 1,   // one JSON object with a "type"
  kFrame = 2,     // one JPEG frame of the screen
  kFileData = 3,  // bytes of the file being received
};

// The kind's byte on the wire.
constexpr uint8_t kindByte(SealedKind kind) { return static_cast<uint8_t>(kind); }

// The local answer to a request for access.
enum class Answer { kRefuse, kAllow };

// How one relay session ended: retried after the back-off, or refused by
// the relay for good.
enum class SessionEnd { kRetry, kRefusedForGood };

// Texts the relay answers "register" with that end retrying.
inline constexpr std::string_view kRelayAccessDenied = "Acesso ao servidor negado";
inline constexpr std::string_view kRelayBadIdentity = "Identificação inválida";

// What the run code knows before the record exists: the identity, the build
// settings and the few facts about this process that the record reports.
struct AgentConfig {
  std::string id;          // 12 decimal digits
  std::string code;        // 8 decimal digits
  std::string ownerToken;  // 32 lowercase hex characters; sent only to the relay
  bool unattended = false;
  std::string csrf;  // panel token
  bool embedded = false;
  std::string panelUrl;

  std::string defaultRelay;      // the build's relay; may be empty
  std::string defaultAccessKey;  // the build's access key; may be empty
  std::string version;           // appVersion

  // Whether this build can install itself at all (the Linux build never can,
  // so its status never offers installation).
#ifdef _WIN32
  bool installSupported = true;
#else
  bool installSupported = false;
#endif

  // Read afresh at every registration (a null function gives the empty
  // value). runningInstalled is also asked by status while mu is held, so
  // it must not wait or take mu.
  std::function<std::string()> hostName;
  std::function<bool()> runningInstalled;
  std::function<std::vector<std::string>()> fingerprint;
  // The panel's install request: runs the elevated installer and waits
  // for it (run/install_request.h). Null where this build cannot install:
  // the route then refuses.
  std::function<Status()> requestInstall;
};

// The one viewer that may be connected. Every field is guarded by Agent::mu.
struct PeerState {
  // Raised when a viewer joins and when it ends; a task started for a viewer
  // ends as soon as this differs from the value it started with.
  uint64_t gen = 0;
  std::shared_ptr<secure::Party> party;  // our side of a handshake in progress
  std::string sid;                       // 16-byte session identifier of that handshake
  std::shared_ptr<secure::Channel> channel;         // sealed channel of the admitted viewer
  std::shared_ptr<base::Queue<Answer>> decision;    // pending approval answer (capacity 1)
  bool acks = false;                                // the viewer acknowledges frames
  FrameFeedback video;                              // frame pacing and quality level
  std::shared_ptr<IncomingFile> file;               // the file being received
  std::shared_ptr<base::Queue<std::string>> clipIn; // clipboard texts waiting to be written
  bool trusted = false;                             // the relay vouched for the joining viewer
  bool newMonitor = false;                          // a monitor switch is pending for the stream
  std::shared_ptr<Outgoing> out;                    // the download in progress
  // The relay connection the current handshake came over; sealed frames go
  // out only on it, and only its reader may end the viewer at its end.
  ConnectionPtr link;

  // Forgets the viewer, joined or admitted, as both a new handshake and
  // the end of a viewer do: a new generation; no party, channel, link,
  // acknowledgements, pacing, pending monitor switch or clipboard queue;
  // a waiting request refused. The file and download slots, the trusted
  // flag and the lock-out are the caller's (admission.cc).
  void forgetViewer();
};

// The viewer a task was started for: its generation and its channel. The
// task's sends go out only while the slot still holds exactly that viewer.
struct ViewerRef {
  uint64_t gen = 0;
  std::shared_ptr<secure::Channel> channel;
};

// The running agent: credentials, relay connection, state word, viewer state,
// chat log and panel bookkeeping. Exactly one exists per process.
//
// Lock order: writeMu, then mu, then monMu, then enumMu; inputMu is taken
// before mu (injection checks under inputMu that its viewer is still the
// current one) and never together with writeMu; the identity-save lock
// (identity.cc) is taken before mu and held across the file's write and
// rename, never while mu is held.
// mu is held only to copy or set fields: never across network writes, file
// I/O, waits or calls that take mu themselves. The named exceptions that run
// under mu are status asking runningInstalled (a path comparison),
// dropFileLocked (marks the file dropped; the disk is touched later),
// dropDownloadLocked (closes a signal) and selectMonitor.
class Agent {
 public:
  // `quit` is the run's quit signal, which the run's own watchers may also
  // close (a new one when none is given).
  Agent(AgentConfig config, platform::Facilities os, Timings timings = {},
        base::SignalPtr quit = base::makeSignal());
  // Turns sharing off and joins the relay loops.
  ~Agent();
  Agent(const Agent&) = delete;
  Agent& operator=(const Agent&) = delete;

  // --- Record ---------------------------------------------------------------
  std::mutex mu;                                  // guards every field below but writeMu and quitOnce
  ConnectionPtr conn;                             // the current relay session's connection
  std::mutex writeMu;                             // one writer on conn at a time
  base::SignalPtr cancel;                         // the sharing context; null while sharing is off
  std::string id;
  std::string code;
  std::string owner;
  PeerState peer;
  Lockout lockout;  // failed proofs of the code across viewers; not reset with a viewer
  std::string relay;
  std::string accessKey;
  std::string failure;  // shown to the user; empty when there is none
  State state = State::kStopped;
  std::string captureError;
  bool captureFailed = false;
  bool viewer = false;  // a viewer has been admitted and the session runs
  int64_t width = 0;   // frame size last announced to the current viewer;
  int64_t height = 0;  // 0 until its first "screen", so input waits for it
  std::string csrf;
  bool embedded = false;
  base::SignalPtr quit;  // raised only through raiseQuit
  std::string received;
  bool unattended = false;
  std::vector<ChatMsg> chat;
  base::TimePoint panelSeen{};  // {} = the panel never asked
  base::TimePoint panelOpened{};  // when chat last opened the panel; {} = never
  std::string panelUrl;
  std::once_flag quitOnce;

  // Fixed at construction; read freely from any thread.
  const AgentConfig config;
  const platform::Facilities os;
  const Timings timings;

  // The monitor list and the viewer's choice among it (monMu, enumMu
  // inside), and the injection of the viewer's input (inputMu inside).
  Monitors monitors{os.screen.get()};
  InputInjector injector{os.input.get()};

  // --- Status, writes, stop, quit (agent.cc) -----------------------------

  // The status snapshot, taken entirely under mu. Cannot fail.
  wire::Message status();
  // Writes one message on `own` under writeMu, but only while `own` is
  // still the agent's connection: a session whose connection has been
  // replaced drops its message. Fails with "desconectado" then and without
  // a connection; a failed write closes the link.
  Status send(const ConnectionPtr& own, platform::Connection::Kind kind, std::string_view data);
  Status sendJson(const ConnectionPtr& own, const wire::Message& m);
  // The same on whichever connection is current (the panel's "kick").
  Status send(platform::Connection::Kind kind, std::string_view data);
  Status sendJson(const wire::Message& m);
  // Turns sharing off: state "parado", the connection closed, held input
  // released. Safe from any thread, any number of times.
  void stop();
  // After a successful capture: forgets the capture failure, and empties
  // the failure text only if it still is that capture failure.
  void clearCaptureFailure();
  // Raises the quit signal; only the first call does anything.
  void raiseQuit();
  const base::SignalPtr& quitSignal() const { return quit; }

  // --- Relay session (relay_session.cc) ----------------------------------

  // Starts sharing with `relayAddress` and `key` (empty: the build's
  // defaults). Returns at once; the connection loop runs on its own thread.
  // A refused address changes nothing and returns its error.
  Status start(const std::string& relayAddress, const std::string& key);
  // The connection loop: sessions with back-off until sharing is turned off
  // or the relay refuses the agent for good.
  void connect(base::SignalPtr ctx, platform::RelayAddress relayAddress);
  // One connection from dial to end.
  SessionEnd session(const base::SignalPtr& ctx, const platform::RelayAddress& relayAddress);
  // True while `ctx` is still the sharing context in force; mu held. State
  // and failure updates of a session go through this, so stop's "parado"
  // is never overwritten by a session that is winding down.
  bool sharingOnLocked(const base::SignalPtr& ctx) const { return cancel == ctx && ctx && !ctx->closed(); }
  // Waits up to `limit` for every connection loop to end (after stop).
  bool waitLoopsDone(base::Duration limit);

  // --- Viewer admission (admission.cc) -----------------------------------

  // "viewer_joined" on `own`: a new generation (the previous viewer's
  // download cancelled and its held input released), and a challenge
  // ("pake") unless a lock-out is in force ("denied", "kick"). Relay reader
  // only; its answers go out on `own` alone.
  void beginHandshake(const ConnectionPtr& own);
  // The viewer's "pake" answer, checked against the party of the current
  // handshake, which it uses up. A good answer starts the approval wait
  // under `ctx`. Relay reader only.
  void finishHandshake(const base::SignalPtr& ctx, const ConnectionPtr& own, const wire::Message& m);
  // The approval wait of the viewer verified as `gen` on `own`, on its own
  // task: the local answer (panel or native prompt), or an automatic one
  // for a trusted viewer while unattended access is on; refused after
  // timings.approvalWait or when `ctx` ends. It acts (state word, channel,
  // "denied") only while `ctx` is still the sharing in force and `gen` the
  // current generation; otherwise it ends silently.
  void awaitApproval(base::SignalPtr ctx, ConnectionPtr own, uint64_t gen, std::shared_ptr<secure::Channel> channel);
  // The panel's answer to the waiting request. Never waits; the first
  // answer decides. "não há pedido de acesso" when nothing waits.
  Status answerApproval(Answer answer);
  // Ends the viewer: a new generation, its state emptied, a waiting
  // request refused silently, held input released. Any thread.
  void endViewer();
  // Releases every key and button the viewer holds down. Any thread.
  void releaseAllInput();

  // --- Sealed frames (dispatch.cc) ---------------------------------------

  // One binary message from the relay on `own`: opened with the admitted
  // viewer's channel and handed to its feature. Relay reader only.
  void handleSealed(const ConnectionPtr& own, std::string_view frame);
  // Seals `payload` as `kind` for the admitted viewer and writes it under
  // writeMu, so frame counters reach the wire in order. "sem sessão"
  // without a connection or an admitted channel; a failed write closes the
  // connection.
  Status sendSealed(SealedKind kind, std::string_view payload);
  // A control message in the JSON form of the record.
  Status sendSealedJson(const wire::Message& m);
  // The same for a task of viewer `v`: checked under mu, at the moment of
  // writing, that the slot still holds `v` and that `cancel` (when given)
  // is still open; "sem sessão" otherwise, and nothing is written.
  Status sendSealedFor(const ViewerRef& v, SealedKind kind, std::string_view payload,
                       const base::Signal* cancel = nullptr);
  Status sendSealedJsonFor(const ViewerRef& v, const wire::Message& m, const base::Signal* cancel = nullptr);

  // --- Chat, clipboard, files (chat.cc, clipboard.cc, file_receive.cc,
  // file_browse.cc). The handlers run on the relay reader, one message at a
  // time; none of them blocks it for long except a folder listing.

  // A technician's sealed "chat": logged (newest 200 kept), and the panel
  // opened when nobody has looked at it for more than 5 seconds.
  void chatFromTech(const wire::Message& m);
  // A message typed in the panel: logged, then sent to the viewer. The
  // send's error ("sem sessão" without a viewer); the entry stays anyway.
  Status chatFromLocal(std::string text);
  // The clipboard task of viewer `v`: local copies go to the viewer, the
  // viewer's texts from `in` into the local clipboard. Ends with `ctx` or
  // as soon as it finds the viewer gone; texts still queued then are
  // dropped with the queue.
  void clipboardLoop(base::SignalPtr ctx, ViewerRef v, std::shared_ptr<base::Queue<std::string>> in);
  // Sealed "file" messages and file data frames from the viewer.
  void fileControl(const wire::Message& m);
  void fileChunk(std::string_view bytes);
  // Sealed "fs" and "download" messages; a download streams on its own task.
  void fsControl(const wire::Message& m);
  // mu held. Empties the file slot and marks the file dropped, touching no
  // disk: the partial file is closed and deleted by whoever lets go of it
  // last, the caller after releasing mu or the reader finishing a frame
  // write. Null when the slot was empty.
  [[nodiscard]] std::shared_ptr<IncomingFile> dropFileLocked();
  // mu held. Stops the download and empties the slot; nothing when it is
  // empty.
  void dropDownloadLocked();

  TaskGroup downloadTasks;  // the sending tasks of downloads, joined with the record

 private:
  void readLoop(const base::SignalPtr& ctx, const ConnectionPtr& c);
  // endViewer for the reader of `own` at its end: only while the slot is
  // not a newer connection's.
  void endViewerOf(const ConnectionPtr& own);
  [[nodiscard]] std::shared_ptr<IncomingFile> endViewerLocked();
  Status writeOn(const ConnectionPtr* own, platform::Connection::Kind kind, std::string_view data);
  Status sealedWrite(const ViewerRef* v, const base::Signal* cancel, SealedKind kind, std::string_view payload);
  void reapLoops(bool all);

  // Serialises start against start, so two panel requests racing cannot
  // leave two connection loops live. Taken before any lock of the record.
  std::mutex startMu_;
  struct Loop {
    std::thread thread;
    base::SignalPtr done;
  };
  std::mutex loopsMu_;  // guards loops_ only; never held with mu
  std::vector<Loop> loops_;

  // The approval waits and the tasks of admitted viewers. Declared last so
  // that it is joined first, while every other member still exists.
  TaskGroup viewerTasks_;
};

// The address that `start` accepts, taken apart for the dialler: a
// well-formed "wss://" address, or plain "ws://" towards 127.0.0.1 or
// localhost with a port. Anything else (other schemes, capitals in the
// scheme, user information, an empty or out-of-range port) is refused with
// "use wss:// para conexão pela internet".
Result<platform::RelayAddress> checkRelayAddress(std::string_view address);
// The relay address with the trailing slashes of its path removed, then
// "/agent".
platform::RelayAddress dialAddress(const platform::RelayAddress& relayAddress);

}  // namespace agent
