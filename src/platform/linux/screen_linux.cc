#include "platform/screen.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/Xrandr.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <utility>

#include "platform/linux/screen_linux.h"
#include "platform/linux/x_error_trap_linux.h"

namespace platform {
namespace {

using Clock = std::chrono::steady_clock;

// DAMAGE on the root window: the server gathers the areas drawn into, and
// each question moves them out (leaving the server's record empty).
class XDamage final : public DamageSource {
 public:
  // Null when the server lacks DAMAGE or XFixes regions to read it back.
  static std::unique_ptr<XDamage> watch(Display* dpy, Window root) {
    int event = 0, error = 0, major = 0, minor = 0, damageEvent = 0;
    if (!XDamageQueryExtension(dpy, &damageEvent, &error) || !XDamageQueryVersion(dpy, &major, &minor)) return nullptr;
    if (!XFixesQueryExtension(dpy, &event, &error) || !XFixesQueryVersion(dpy, &major, &minor) || major < 2) {
      return nullptr;
    }
    XErrorTrap trap(dpy);
    // NonEmpty: one event per fetch at most, so a screen that changes while
    // no one captures fills no queue in the server or here.
    XserverRegion parts = XFixesCreateRegion(dpy, nullptr, 0);
    Damage damage = XDamageCreate(dpy, root, XDamageReportNonEmpty);
    if (trap.error() != 0) {
      if (damage) XDamageDestroy(dpy, damage);
      if (parts) XFixesDestroyRegion(dpy, parts);
      return nullptr;
    }
    return std::unique_ptr<XDamage>(new XDamage(dpy, damageEvent, damage, parts));
  }
  ~XDamage() override {
    XDamageDestroy(dpy_, damage_);
    XFixesDestroyRegion(dpy_, parts_);
  }

  bool drawnInto(const Rect& r) override {
    // The notifications only say "something was drawn"; the region read
    // below says where. Dropped so that they do not pile up here.
    XEvent ev;
    while (XCheckTypedEvent(dpy_, event_ + XDamageNotify, &ev)) {
    }
    XErrorTrap trap(dpy_, XErrorTrap::Mode::kSynced);
    XDamageSubtract(dpy_, damage_, None, parts_);
    int n = 0;
    XRectangle bounds{};
    XRectangle* rects = XFixesFetchRegionAndBounds(dpy_, parts_, &n, &bounds);
    if (trap.error() != 0 || (!rects && n != 0)) {
      if (rects) XFree(rects);
      return true;
    }
    bool hit = false;
    for (int i = 0; i < n && !hit; ++i) {
      const XRectangle& d = rects[i];
      hit = d.x < r.R && r.L < d.x + d.width && d.y < r.B && r.T < d.y + d.height;
    }
    if (rects) XFree(rects);
    return hit;
  }

 private:
  XDamage(Display* dpy, int event, Damage damage, XserverRegion parts)
      : dpy_(dpy), event_(event), damage_(damage), parts_(parts) {}

  Display* dpy_;
  int event_;
  Damage damage_;
  XserverRegion parts_;
};

// The X11 screen: monitors from XRandR (the primary flagged, so it sorts
// first), pixels of the root window. The capture keeps one shared-memory
// image between frames and falls back to XGetImage where the server cannot
// share memory with us (a remote display).
//
// The server's copy of a full monitor is the dearest part of a tick on an
// unchanged screen, so the capture asks the damage source: when nothing was
// drawn into the rectangle since the previous capture of the same
// rectangle, the pixels of that capture (still in our buffer) are the
// answer. Whenever that cannot be known for sure, and at least once per
// recopyAfter whatever the source says, the copy is made.
class ScreenLinux final : public Screen {
 public:
  explicit ScreenLinux(ScreenLinuxOptions options) : options_(std::move(options)) {}
  ~ScreenLinux() override {
    std::lock_guard lock(mu_);
    dropShm();
    if (plain_) XDestroyImage(plain_);
    damage_.reset();
    if (dpy_) XCloseDisplay(dpy_);
  }

  void enumerate(std::vector<MonitorItem>& into) override {
    std::lock_guard lock(mu_);
    if (!open()) return;
    if (randr_) {
      int n = 0;
      XRRMonitorInfo* mons = XRRGetMonitors(dpy_, root_, True, &n);
      if (mons) {
        for (int i = 0; i < n; ++i) {
          const XRRMonitorInfo& m = mons[i];
          into.push_back({{m.x, m.y, m.x + m.width, m.y + m.height}, m.primary != 0});
        }
        XRRFreeMonitors(mons);
        if (n > 0) return;
      }
    }
    // Without RandR monitors the whole screen is the one monitor.
    into.push_back({{0, 0, DisplayWidth(dpy_, screen_), DisplayHeight(dpy_, screen_)}, true});
  }

  void primarySize(int32_t& width, int32_t& height) override {
    std::vector<MonitorItem> all;
    enumerate(all);
    width = height = 0;
    if (all.empty()) return;
    const MonitorItem* pick = &all.front();
    for (const MonitorItem& m : all) {
      if (m.primary) {
        pick = &m;
        break;
      }
    }
    width = pick->r.width();
    height = pick->r.height();
  }

  Result<PixelView> capture(const Rect& r) override {
    std::lock_guard lock(mu_);
    if (!open()) return Error("GetDC falhou");
    const int w = r.width();
    const int h = r.height();
    // The damage fetched now covers everything drawn since the previous
    // fetch, which came just before the previous copy: drawing after that
    // fetch but before the copy only costs one needless copy next time.
    const bool touched = !damage_ || damage_->drawnInto(r);
    const Clock::time_point now = Clock::now();
    if (last_ && r == lastRect_ && !touched && now - lastCopyAt_ < options_.recopyAfter) {
      PixelView same = lastView_;
      same.unchanged = true;
      return same;
    }
    last_ = false;
    XImage* img = nullptr;
    if (shmWanted(now) && prepareShm(w, h, now)) {
      // Every earlier request of this connection has been answered, and the
      // copy waits for its reply: its error, if any, has arrived with it.
      XErrorTrap trap(dpy_, XErrorTrap::Mode::kSynced);
      if (XShmGetImage(dpy_, root_, shm_, r.L, r.T, AllPlanes) && trap.error() == 0) img = shm_;
      if (img) {
        ++copies_.shared;
        if (plain_) {  // left from a spell without shared memory
          XDestroyImage(plain_);
          plain_ = nullptr;
        }
      }
    } else {
      if (plain_) {
        XDestroyImage(plain_);
        plain_ = nullptr;
      }
      XErrorTrap trap(dpy_, XErrorTrap::Mode::kSynced);
      plain_ = XGetImage(dpy_, root_, r.L, r.T, static_cast<unsigned>(w), static_cast<unsigned>(h), AllPlanes, ZPixmap);
      if (trap.error() != 0 && plain_) {
        XDestroyImage(plain_);
        plain_ = nullptr;
      }
      img = plain_;
      if (img) ++copies_.plain;
    }
    if (!img) return Error("BitBlt falhou");
    lastView_ = view(img);
    lastRect_ = r;
    lastCopyAt_ = now;
    last_ = damage_ != nullptr;
    return lastView_;
  }

  ScreenCopies copies() {
    std::lock_guard lock(mu_);
    return copies_;
  }

 private:
  bool open() {
    if (dpy_) return true;
    dpy_ = XOpenDisplay(nullptr);
    if (!dpy_) return false;
    screen_ = DefaultScreen(dpy_);
    root_ = RootWindow(dpy_, screen_);
    int event = 0, error = 0, major = 0, minor = 0;
    randr_ = XRRQueryExtension(dpy_, &event, &error) && XRRQueryVersion(dpy_, &major, &minor) &&
             (major > 1 || (major == 1 && minor >= 5));
    haveShm_ = XShmQueryExtension(dpy_);
    damage_ = options_.damage ? options_.damage() : XDamage::watch(dpy_, root_);
    return true;
  }

  // Shared memory is used when the server offers it, except for a while
  // after a set-up failed (the segment limit reached, the server unable to
  // reach our memory): that may pass, so it is tried again later.
  bool shmWanted(Clock::time_point now) const {
    return haveShm_ && (!shmFailed_ || now - shmFailedAt_ >= options_.shmRetryAfter);
  }

  // One shared segment of the monitor's size, made again only when the
  // size changes.
  bool prepareShm(int w, int h, Clock::time_point now) {
    if (shm_ && shm_->width == w && shm_->height == h) return true;
    dropShm();
    Visual* visual = DefaultVisual(dpy_, screen_);
    const int depth = DefaultDepth(dpy_, screen_);
    shm_ = XShmCreateImage(dpy_, visual, static_cast<unsigned>(depth), ZPixmap, nullptr, &shmInfo_,
                           static_cast<unsigned>(w), static_cast<unsigned>(h));
    if (!shm_) return shmSetUpFailed(now);
    const size_t bytes = static_cast<size_t>(shm_->bytes_per_line) * static_cast<size_t>(h);
    shmInfo_.shmid = options_.makeSegment ? options_.makeSegment(bytes) : shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
    if (shmInfo_.shmid < 0) return shmSetUpFailed(now);
    shmInfo_.shmaddr = static_cast<char*>(shmat(shmInfo_.shmid, nullptr, 0));
    if (shmInfo_.shmaddr == reinterpret_cast<char*>(-1)) {
      shmctl(shmInfo_.shmid, IPC_RMID, nullptr);
      shmInfo_.shmid = -1;
      shmInfo_.shmaddr = nullptr;
      return shmSetUpFailed(now);
    }
    shm_->data = shmInfo_.shmaddr;
    shmInfo_.readOnly = False;
    bool attached;
    {
      XErrorTrap trap(dpy_);
      attached = XShmAttach(dpy_, &shmInfo_) && trap.error() == 0;
    }
    // Marked for removal at once: the segment goes away with the last
    // detach, even if the process ends abruptly.
    shmctl(shmInfo_.shmid, IPC_RMID, nullptr);
    if (!attached) return shmSetUpFailed(now);
    attached_ = true;
    shmFailed_ = false;
    return true;
  }

  bool shmSetUpFailed(Clock::time_point now) {
    dropShm();
    shmFailed_ = true;
    shmFailedAt_ = now;
    return false;
  }

  void dropShm() {
    if (attached_) {
      XErrorTrap trap(dpy_);
      XShmDetach(dpy_, &shmInfo_);
      attached_ = false;
    }
    if (shmInfo_.shmaddr) shmdt(shmInfo_.shmaddr);
    shmInfo_ = {};
    shmInfo_.shmid = -1;
    if (shm_) {
      shm_->data = nullptr;
      XDestroyImage(shm_);
      shm_ = nullptr;
    }
  }

  // The image as B, G, R, X rows: directly for the usual 32-bit
  // little-endian true-colour layout, converted otherwise.
  PixelView view(XImage* img) {
    PixelView v;
    v.width = img->width;
    v.height = img->height;
    if (img->bits_per_pixel == 32 && img->byte_order == LSBFirst && img->red_mask == 0xFF0000 &&
        img->green_mask == 0xFF00 && img->blue_mask == 0xFF) {
      v.data = reinterpret_cast<const uint8_t*>(img->data);
      v.stride = static_cast<size_t>(img->bytes_per_line);
      return v;
    }
    converted_.resize(static_cast<size_t>(img->width) * static_cast<size_t>(img->height) * 4);
    const Channel red(img->red_mask), green(img->green_mask), blue(img->blue_mask);
    for (int y = 0; y < img->height; ++y) {
      uint8_t* out = converted_.data() + static_cast<size_t>(y) * static_cast<size_t>(img->width) * 4;
      for (int x = 0; x < img->width; ++x) {
        const unsigned long p = XGetPixel(img, x, y);
        out[0] = blue(p);
        out[1] = green(p);
        out[2] = red(p);
        out[3] = 0;
        out += 4;
      }
    }
    v.data = converted_.data();
    v.stride = static_cast<size_t>(img->width) * 4;
    return v;
  }

  // One colour channel of a pixel value, widened to 8 bits.
  struct Channel {
    explicit Channel(unsigned long mask) : mask(mask) {
      while (mask != 0 && (mask & 1) == 0) {
        mask >>= 1;
        ++shift;
      }
      while (mask & 1) {
        mask >>= 1;
        ++bits;
      }
    }
    uint8_t operator()(unsigned long p) const {
      if (bits == 0) return 0;
      const unsigned long v = (p & mask) >> shift;
      if (bits >= 8) return static_cast<uint8_t>(v >> (bits - 8));
      return static_cast<uint8_t>((v * 255) / ((1ul << bits) - 1));
    }
    unsigned long mask;
    int shift = 0;
    int bits = 0;
  };

  std::mutex mu_;  // one X request stream: the stream and the relay reader share it
  Display* dpy_ = nullptr;
  int screen_ = 0;
  Window root_ = 0;
  ScreenLinuxOptions options_;
  bool randr_ = false;
  bool haveShm_ = false;
  bool shmFailed_ = false;
  Clock::time_point shmFailedAt_{};
  XShmSegmentInfo shmInfo_{0, -1, nullptr, False};
  bool attached_ = false;
  XImage* shm_ = nullptr;
  XImage* plain_ = nullptr;
  std::vector<uint8_t> converted_;
  std::unique_ptr<DamageSource> damage_;  // null: every capture copies
  bool last_ = false;  // lastView_ holds the pixels of lastRect_, watched by damage_
  Rect lastRect_;
  PixelView lastView_;
  Clock::time_point lastCopyAt_{};
  ScreenCopies copies_;
};

}  // namespace

ScreenCopies screenCopies(Screen& screen) {
  auto* x = dynamic_cast<ScreenLinux*>(&screen);
  return x ? x->copies() : ScreenCopies{};
}

std::unique_ptr<Screen> makeScreenLinux(ScreenLinuxOptions options) {
  return std::make_unique<ScreenLinux>(std::move(options));
}

std::unique_ptr<Screen> makeScreen() { return makeScreenLinux({}); }

}  // namespace platform
