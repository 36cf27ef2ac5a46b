// The X11 CLIPBOARD selection as the agent's text clipboard.
//
// X has no clipboard store: the program that copied keeps the text and
// hands it to whoever asks. So writing means owning the selection and
// answering requests for as long as nobody else takes it over. That runs on
// a helper thread with a display connection of its own, which also counts
// owner changes (XFixes) into the sequence number that Windows keeps for
// free. Reads run on the caller's thread over a second connection.
//
// Programs ask for text under several names. We serve and read UTF8_STRING,
// text/plain;charset=utf-8, STRING (Latin-1), TEXT and text/plain; reads
// prefer them in that order, the order in which they keep the text whole.

#include "platform/clipboard.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <iterator>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/log.h"
#include "base/utf8.h"
#include "platform/linux/x_error_trap_linux.h"

// Xlib's "Status" macro would hide ours.
#undef Status

namespace platform {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// How long an owner may take to answer one step of a read (the first
// answer, then each piece of an incremental transfer), and the bound on a
// whole read.
constexpr auto kStepLimit = milliseconds(1000);
constexpr auto kReadLimit = milliseconds(10000);
// How long a write waits for the server to confirm the new owner.
constexpr auto kWriteLimit = milliseconds(2000);
// An incremental transfer whose requestor stops asking is given up.
constexpr auto kTransferIdle = milliseconds(5000);
// Texts above this size are served in pieces of this size (INCR).
constexpr size_t kPieceMax = 256 * 1024;
// UTF-8 bytes that can hold kClipboardLimit UTF-16 units.
constexpr size_t kReadBytesMax = 3 * kClipboardLimit + 4;
// A display that could not be reached is tried again on a later call, but
// not more often than this.
constexpr auto kReopenAfter = milliseconds(1000);

struct Atoms {
  Atom clipboard, utf8, plainUtf8, plain, text, targets, timestamp, incr, readProp, timeProp;
  void intern(Display* d) {
    clipboard = XInternAtom(d, "CLIPBOARD", False);
    utf8 = XInternAtom(d, "UTF8_STRING", False);
    plainUtf8 = XInternAtom(d, "text/plain;charset=utf-8", False);
    plain = XInternAtom(d, "text/plain", False);
    text = XInternAtom(d, "TEXT", False);
    targets = XInternAtom(d, "TARGETS", False);
    timestamp = XInternAtom(d, "TIMESTAMP", False);
    incr = XInternAtom(d, "INCR", False);
    readProp = XInternAtom(d, "LUMESDALE_CLIPBOARD", False);
    timeProp = XInternAtom(d, "LUMESDALE_TIME", False);
  }
};

// STRING is Latin-1: characters beyond it become "?".
std::string latin1Of(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  for (size_t pos = 0; pos < utf8.size();) {
    const char32_t c = base::decodeRune(utf8, pos);
    out.push_back(c <= 0xFF ? static_cast<char>(c) : '?');
  }
  return out;
}

std::string utf8OfLatin1(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (unsigned char c : bytes) base::appendUtf8(out, c);
  return out;
}

Window makeWindow(Display* d) {
  Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), -10, -10, 1, 1, 0, 0, 0);
  XSelectInput(d, w, PropertyChangeMask);
  return w;
}

// Waits up to `deadline` for an event on `d` that `match` accepts; other
// events are dropped.
template <typename Match>
bool waitEvent(Display* d, XEvent& ev, Match match, Clock::time_point deadline) {
  for (;;) {
    while (XPending(d) > 0) {
      XNextEvent(d, &ev);
      if (match(ev)) return true;
    }
    const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd p{ConnectionNumber(d), POLLIN, 0};
    poll(&p, 1, static_cast<int>(std::min<long long>(left, 1000)));
  }
}

// Reads and deletes a property of our own window. type None: absent.
struct Property {
  Atom type = None;
  int format = 0;
  std::string bytes;                // format 8
  std::vector<unsigned long> longs;  // format 32 (atoms, sizes)
};
Property takeProperty(Display* d, Window w, Atom prop) {
  Property p;
  unsigned long items = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(d, w, prop, 0, 0x1FFFFFFF, True, AnyPropertyType, &p.type, &p.format, &items,
                         &after, &data) != Success) {
    p.type = None;
    return p;
  }
  if (data) {
    if (p.format == 8) p.bytes.assign(reinterpret_cast<const char*>(data), items);
    // Xlib hands format-32 items over as longs.
    if (p.format == 32) {
      const auto* longs = reinterpret_cast<const unsigned long*>(data);
      p.longs.assign(longs, longs + items);
    }
    XFree(data);
  }
  return p;
}

class ClipboardLinux final : public Clipboard {
 public:
  ~ClipboardLinux() override {
    if (helper_.joinable()) {
      {
        std::lock_guard lk(mu_);
        stopping_ = true;
      }
      wake();
      helper_.join();
    }
    if (ownerDpy_) {
      XDestroyWindow(ownerDpy_, ownerWin_);
      XCloseDisplay(ownerDpy_);
    }
    if (readDpy_) {
      XDestroyWindow(readDpy_, readWin_);
      XCloseDisplay(readDpy_);
    }
    if (pipe_[0] >= 0) close(pipe_[0]);
    if (pipe_[1] >= 0) close(pipe_[1]);
  }

  uint32_t sequence() override {
    std::lock_guard call(callMu_);
    if (!ready()) return 0;
    return seq_.load();
  }

  std::optional<std::string> read() override {
    std::lock_guard call(callMu_);
    if (!ready()) return std::nullopt;
    const Window owner = XGetSelectionOwner(readDpy_, atoms_.clipboard);
    if (owner == None) return std::nullopt;
    if (owner == ownerWin_) {
      std::lock_guard lk(mu_);
      if (owned_) return clipboardTextFromUtf8(held_);
    }
    return convert();
  }

  Status write(std::string_view utf8) override {
    std::lock_guard call(callMu_);
    if (!ready()) return Error("área de transferência indisponível");
    std::unique_lock lk(mu_);
    job_ = Job{};
    job_.text.assign(utf8);
    job_.phase = Job::kQueued;
    lk.unlock();
    wake();
    lk.lock();
    // The helper answers within kWriteLimit; the extra second covers a
    // helper busy serving another request.
    const bool answered = jobDone_.wait_for(lk, kWriteLimit + milliseconds(1000),
                                            [&] { return job_.phase == Job::kDone; });
    if (!answered) {
      job_.phase = Job::kIdle;
      return Error("área de transferência ocupada");
    }
    job_.phase = Job::kIdle;
    return job_.result;
  }

 private:
  // A write handed to the helper thread.
  struct Job {
    enum Phase { kIdle, kQueued, kAwaitTime, kAwaitOwner, kDone } phase = kIdle;
    std::string text;
    Time time = CurrentTime;
    Clock::time_point deadline{};
    Status result;
  };

  // One incremental transfer of our text to a requestor.
  struct Transfer {
    Window requestor;
    Atom property;
    Atom type;  // of every piece
    std::shared_ptr<const std::string> text;
    size_t offset = 0;
    bool finished = false;  // the closing empty piece was written
    Clock::time_point last;
  };

  // Opens both connections and starts the helper on first use. A display
  // that cannot be reached now (the session not up yet, a server restarted)
  // is tried again by a later call, at most once per kReopenAfter.
  bool ready() {
    if (ownerDpy_) return true;
    const auto now = Clock::now();
    if (triedAt_ && now - *triedAt_ < kReopenAfter) return false;
    triedAt_ = now;
    Display* owner = XOpenDisplay(nullptr);
    if (!owner) return false;
    Display* reader = XOpenDisplay(nullptr);
    if (!reader) {
      XCloseDisplay(owner);
      return false;
    }
    if (pipe2(pipe_, O_CLOEXEC | O_NONBLOCK) != 0) {
      XCloseDisplay(owner);
      XCloseDisplay(reader);
      return false;
    }
    ownerDpy_ = owner;
    readDpy_ = reader;
    atoms_.intern(ownerDpy_);
    ownerWin_ = makeWindow(ownerDpy_);
    readWin_ = makeWindow(readDpy_);
    int major = 2, minor = 0;
    if (XFixesQueryExtension(ownerDpy_, &fixesEvent_, &fixesError_) &&
        XFixesQueryVersion(ownerDpy_, &major, &minor)) {
      XFixesSelectSelectionInput(ownerDpy_, DefaultRootWindow(ownerDpy_), atoms_.clipboard,
                                 XFixesSetSelectionOwnerNotifyMask | XFixesSelectionWindowDestroyNotifyMask |
                                     XFixesSelectionClientCloseNotifyMask);
      fixes_ = true;
    } else {
      base::logf("área de transferência: o servidor X não tem XFixes; cópias locais não serão notadas");
    }
    XSync(ownerDpy_, False);
    XSync(readDpy_, False);
    // The number keeps the value it had while the display was out of
    // reach: what the clipboard holds when it comes is no change to send.
    helper_ = std::thread([this] { serve(); });
    return true;
  }

  void wake() {
    const char b = 1;
    [[maybe_unused]] ssize_t n = ::write(pipe_[1], &b, 1);  // a full pipe already wakes it
  }

  // --- Reading (caller's thread, reader connection) -----------------------

  // The outcome of asking the owner for one target.
  struct Fetched {
    std::optional<std::string> text;  // the text, when the answer was text
    bool answered = false;            // false: the owner did not answer in time
    Property property;                // the answer as it came (TARGETS, say)
  };

  std::optional<std::string> convert() {
    XEvent ev;
    while (XPending(readDpy_) > 0) XNextEvent(readDpy_, &ev);  // leftovers of an abandoned read
    const auto limit = Clock::now() + kReadLimit;
    // Nearly every owner serves UTF8_STRING: asked at once, without a
    // TARGETS round trip.
    Fetched got = fetch(atoms_.utf8, limit);
    if (got.text || !got.answered) return got.text;
    // An owner that refused (an image, a file list, or text under other
    // names only): the next name it offers, in our order. One that does not
    // list its targets is asked for each name in turn.
    Fetched listed = fetch(atoms_.targets, limit);
    if (!listed.answered) return std::nullopt;
    const std::vector<unsigned long>& offered = listed.property.longs;
    const bool knownList = listed.property.type == XA_ATOM && !offered.empty();
    for (Atom target : {atoms_.plainUtf8, Atom{XA_STRING}, atoms_.text, atoms_.plain}) {
      if (knownList && std::find(offered.begin(), offered.end(), target) == offered.end()) continue;
      got = fetch(target, limit);
      if (got.text || !got.answered) return got.text;
    }
    return std::nullopt;
  }

  // Asks the owner for `target` in our property and takes its answer.
  Fetched fetch(Atom target, Clock::time_point limit) {
    Fetched out;
    XDeleteProperty(readDpy_, readWin_, atoms_.readProp);
    XConvertSelection(readDpy_, atoms_.clipboard, target, atoms_.readProp, readWin_, CurrentTime);
    XFlush(readDpy_);
    XEvent ev;
    out.answered = waitEvent(
        readDpy_, ev,
        [&](const XEvent& e) {
          return e.type == SelectionNotify && e.xselection.requestor == readWin_ &&
                 e.xselection.selection == atoms_.clipboard && e.xselection.target == target;
        },
        std::min(limit, Clock::now() + kStepLimit));
    if (!out.answered || ev.xselection.property == None) return out;  // refused
    out.property = takeProperty(readDpy_, readWin_, atoms_.readProp);
    if (target == atoms_.targets) return out;
    if (out.property.type == atoms_.incr) {
      out.text = readPieces(limit);
    } else if (isText(out.property)) {
      out.text = clipboardTextFromUtf8(asUtf8(out.property.type, std::move(out.property.bytes)));
    }
    return out;
  }

  // Some owners answer any request with what they hold (xclip with an
  // image does): only text types count. An owner may also name the answer
  // after the target asked for (TEXT, text/plain).
  bool isText(const Property& p) const {
    return p.format == 8 && (p.type == atoms_.utf8 || p.type == XA_STRING || p.type == atoms_.plainUtf8 ||
                             p.type == atoms_.text || p.type == atoms_.plain);
  }

  // STRING is Latin-1; every other text type is read as UTF-8 (bytes that
  // are not become U+FFFD).
  static std::string asUtf8(Atom type, std::string bytes) {
    if (type != XA_STRING) return bytes;
    return utf8OfLatin1(bytes);
  }

  // The owner writes piece after piece into our property, each after we
  // deleted the previous one, and an empty piece at the end.
  std::optional<std::string> readPieces(Clock::time_point limit) {
    std::string text;
    Atom type = None;
    bool refused = false;  // pieces that are not text are drained, not kept
    for (;;) {
      XEvent ev;
      const auto deadline = std::min(limit, Clock::now() + kStepLimit);
      if (!waitEvent(
              readDpy_, ev,
              [&](const XEvent& e) {
                return e.type == PropertyNotify && e.xproperty.window == readWin_ &&
                       e.xproperty.atom == atoms_.readProp && e.xproperty.state == PropertyNewValue;
              },
              deadline))
        return std::nullopt;
      Property p = takeProperty(readDpy_, readWin_, atoms_.readProp);
      if (p.type == None) continue;  // a notice from before our last delete
      if (p.bytes.empty()) break;
      if (type == None) {
        type = p.type;
        refused = !isText(p);
      }
      // Beyond the limit the rest is drained so the owner finishes, but not kept.
      if (!refused && text.size() < kReadBytesMax) text.append(p.bytes, 0, kReadBytesMax - text.size());
    }
    if (refused) return std::nullopt;
    return clipboardTextFromUtf8(asUtf8(type, std::move(text)));
  }

  // --- The helper thread (owner connection) -------------------------------

  void serve() {
    for (;;) {
      while (XPending(ownerDpy_) > 0) {
        XEvent ev;
        XNextEvent(ownerDpy_, &ev);
        handle(ev);
      }
      {
        std::lock_guard lk(mu_);
        if (stopping_) return;
        if (job_.phase == Job::kQueued) startJob();
        if ((job_.phase == Job::kAwaitTime || job_.phase == Job::kAwaitOwner) && Clock::now() > job_.deadline)
          finishJob(Error("área de transferência ocupada"));
      }
      dropIdleTransfers();
      XFlush(ownerDpy_);
      if (XPending(ownerDpy_) > 0) continue;
      pollfd p[2] = {{ConnectionNumber(ownerDpy_), POLLIN, 0}, {pipe_[0], POLLIN, 0}};
      poll(p, 2, 200);
      char buf[64];
      while (::read(pipe_[0], buf, sizeof buf) > 0) {
      }
    }
  }

  // mu_ held. Ownership needs a real server time, which a zero-length
  // append to a property of our own window yields.
  void startJob() {
    job_.phase = Job::kAwaitTime;
    job_.deadline = Clock::now() + kWriteLimit;
    XChangeProperty(ownerDpy_, ownerWin_, atoms_.timeProp, XA_STRING, 8, PropModeAppend, nullptr, 0);
  }

  // mu_ held.
  void finishJob(Status result) {
    job_.result = std::move(result);
    job_.phase = Job::kDone;
    jobDone_.notify_all();
  }

  void handle(const XEvent& ev) {
    if (fixes_ && ev.type == fixesEvent_ + XFixesSelectionNotify) {
      const auto& n = reinterpret_cast<const XFixesSelectionNotifyEvent&>(ev);
      if (n.selection != atoms_.clipboard) return;
      ++seq_;
      std::lock_guard lk(mu_);
      // Our own change counted: the writer may now read the number.
      if (job_.phase == Job::kAwaitOwner && n.owner == ownerWin_ && n.selection_timestamp == job_.time)
        finishJob(Status::Ok());
      return;
    }
    switch (ev.type) {
      case PropertyNotify:
        if (ev.xproperty.window == ownerWin_) {
          if (ev.xproperty.atom == atoms_.timeProp) takeOwnership(ev.xproperty.time);
        } else if (ev.xproperty.state == PropertyDelete) {
          continueTransfer(ev.xproperty.window, ev.xproperty.atom);
        }
        break;
      case SelectionClear:
        if (ev.xselectionclear.selection == atoms_.clipboard) {
          std::lock_guard lk(mu_);
          owned_ = false;
          held_.clear();
          held_.shrink_to_fit();
        }
        break;
      case SelectionRequest:
        answer(ev.xselectionrequest);
        break;
      default:
        break;
    }
  }

  void takeOwnership(Time time) {
    std::lock_guard lk(mu_);
    if (job_.phase != Job::kAwaitTime) return;
    XSetSelectionOwner(ownerDpy_, atoms_.clipboard, ownerWin_, time);
    if (XGetSelectionOwner(ownerDpy_, atoms_.clipboard) != ownerWin_) {
      finishJob(Error("área de transferência ocupada"));
      return;
    }
    owned_ = true;
    ownedSince_ = time;
    held_ = std::move(job_.text);
    shared_.reset();
    job_.time = time;
    if (fixes_) {
      job_.phase = Job::kAwaitOwner;
    } else {
      ++seq_;
      finishJob(Status::Ok());
    }
  }

  // Our text under the name `target` asks for: its type and bytes, or no
  // type when we do not serve that name.
  Atom textFor(Atom target, const std::shared_ptr<const std::string>& held,
               std::shared_ptr<const std::string>& bytes) const {
    bytes = held;
    // TEXT lets the owner choose the encoding, which the type names.
    if (target == atoms_.utf8 || target == atoms_.text) return atoms_.utf8;
    if (target == atoms_.plainUtf8 || target == atoms_.plain) return target;
    if (target == XA_STRING) {
      bytes = std::make_shared<const std::string>(latin1Of(*held));
      return XA_STRING;
    }
    bytes.reset();
    return None;
  }

  // Serves TARGETS, TIMESTAMP and our text under each of its names;
  // everything else is refused. Requestors are other programs' windows,
  // which may vanish at any moment: their errors are trapped.
  void answer(const XSelectionRequestEvent& r) {
    XSelectionEvent reply{};
    reply.type = SelectionNotify;
    reply.display = r.display;
    reply.requestor = r.requestor;
    reply.selection = r.selection;
    reply.target = r.target;
    reply.property = None;
    reply.time = r.time;
    const Atom prop = r.property == None ? r.target : r.property;  // obsolete requestors

    std::shared_ptr<const std::string> text;
    Time since = CurrentTime;
    {
      std::lock_guard lk(mu_);
      if (owned_ && r.selection == atoms_.clipboard && r.owner == ownerWin_) {
        if (!shared_) shared_ = std::make_shared<const std::string>(held_);
        text = shared_;
        since = ownedSince_;
      }
    }
    XErrorTrap trap(ownerDpy_);
    if (text) {
      std::shared_ptr<const std::string> bytes;
      if (r.target == atoms_.targets) {
        Atom list[] = {atoms_.targets, atoms_.timestamp, atoms_.utf8, atoms_.plainUtf8,
                       XA_STRING,      atoms_.text,      atoms_.plain};
        XChangeProperty(ownerDpy_, r.requestor, prop, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(list), static_cast<int>(std::size(list)));
        reply.property = prop;
      } else if (r.target == atoms_.timestamp) {
        long t = static_cast<long>(since);
        XChangeProperty(ownerDpy_, r.requestor, prop, XA_INTEGER, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(&t), 1);
        reply.property = prop;
      } else if (const Atom type = textFor(r.target, text, bytes); type != None) {
        if (bytes->size() <= pieceSize()) {
          XChangeProperty(ownerDpy_, r.requestor, prop, type, 8, PropModeReplace,
                          reinterpret_cast<const unsigned char*>(bytes->data()), static_cast<int>(bytes->size()));
        } else {
          // The requestor deletes the INCR property to ask for the first piece.
          XSelectInput(ownerDpy_, r.requestor, PropertyChangeMask);
          long size = static_cast<long>(bytes->size());
          XChangeProperty(ownerDpy_, r.requestor, prop, atoms_.incr, 32, PropModeReplace,
                          reinterpret_cast<unsigned char*>(&size), 1);
          transfers_.push_back(Transfer{r.requestor, prop, type, bytes, 0, false, Clock::now()});
        }
        reply.property = prop;
      }
      if (trap.error() != 0) {
        reply.property = None;
        dropTransfer(r.requestor, prop);
      }
    }
    XSendEvent(ownerDpy_, r.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&reply));
  }

  void continueTransfer(Window requestor, Atom prop) {
    auto it = std::find_if(transfers_.begin(), transfers_.end(),
                           [&](const Transfer& t) { return t.requestor == requestor && t.property == prop; });
    if (it == transfers_.end()) return;
    if (it->finished) {
      dropTransfer(requestor, prop);
      return;
    }
    const size_t n = std::min(pieceSize(), it->text->size() - it->offset);
    {
      XErrorTrap trap(ownerDpy_);
      XChangeProperty(ownerDpy_, requestor, prop, it->type, 8, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(it->text->data() + it->offset), static_cast<int>(n));
      if (trap.error() != 0) {
        dropTransfer(requestor, prop);
        return;
      }
    }
    it->offset += n;
    it->last = Clock::now();
    // The empty piece (n == 0) ends the transfer; its deletion is the last
    // notice we wait for.
    if (n == 0) it->finished = true;
  }

  void dropTransfer(Window requestor, Atom prop) {
    transfers_.remove_if([&](const Transfer& t) { return t.requestor == requestor && t.property == prop; });
    const bool more = std::any_of(transfers_.begin(), transfers_.end(),
                                  [&](const Transfer& t) { return t.requestor == requestor; });
    if (!more) {
      XErrorTrap trap(ownerDpy_);
      XSelectInput(ownerDpy_, requestor, NoEventMask);
    }
  }

  void dropIdleTransfers() {
    const auto now = Clock::now();
    for (auto it = transfers_.begin(); it != transfers_.end();) {
      auto next = std::next(it);
      if (now - it->last > kTransferIdle) dropTransfer(it->requestor, it->property);
      it = next;
    }
  }

  size_t pieceSize() const {
    long units = XExtendedMaxRequestSize(ownerDpy_);
    if (units <= 0) units = XMaxRequestSize(ownerDpy_);
    const size_t bytes = static_cast<size_t>(units) * 4 > 1024 ? static_cast<size_t>(units) * 4 - 1024 : 1024;
    return std::min(bytes, kPieceMax);
  }

  std::mutex callMu_;  // one caller at a time; taken before mu_
  std::optional<Clock::time_point> triedAt_;  // the last attempt to open the display
  Display* ownerDpy_ = nullptr;  // the helper thread's alone after start
  Display* readDpy_ = nullptr;   // the caller's, under callMu_
  Window ownerWin_ = None;
  Window readWin_ = None;
  Atoms atoms_{};
  bool fixes_ = false;
  int fixesEvent_ = 0, fixesError_ = 0;
  int pipe_[2] = {-1, -1};
  std::thread helper_;
  std::atomic<uint32_t> seq_{0};

  std::mutex mu_;  // guards the fields below, shared by caller and helper
  std::condition_variable jobDone_;
  bool stopping_ = false;
  Job job_;
  bool owned_ = false;
  Time ownedSince_ = CurrentTime;
  std::string held_;
  std::shared_ptr<const std::string> shared_;  // held_, as handed to transfers

  std::list<Transfer> transfers_;  // helper thread only
};

}  // namespace

std::unique_ptr<Clipboard> makeClipboard() { return std::make_unique<ClipboardLinux>(); }

}  // namespace platform
