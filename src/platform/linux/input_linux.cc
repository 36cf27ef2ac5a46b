#include "platform/input.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <optional>
#include <set>
#include <vector>

namespace platform {
namespace {

// Windows virtual keys as X keysyms, with the key's place on a pc105
// keyboard (evdev code + 8) for layouts that have no such keysym at all
// (letters on a Cyrillic layout, say). Only the keys the agent can be asked
// for: the key-code names of the viewer and the keys that typing uses.
struct VkEntry {
  uint16_t vk;
  KeySym sym;
  KeyCode place;  // 0: no fixed place
};

constexpr VkEntry kVkTable[] = {
    {0x08, XK_BackSpace, 22},   {0x09, XK_Tab, 23},           {0x0D, XK_Return, 36},
    {0x10, XK_Shift_L, 50},     {0x11, XK_Control_L, 37},     {0x12, XK_Alt_L, 64},
    {0x13, XK_Pause, 127},      {0x14, XK_Caps_Lock, 66},     {0x1B, XK_Escape, 9},
    {0x20, XK_space, 65},       {0x21, XK_Prior, 112},        {0x22, XK_Next, 117},
    {0x23, XK_End, 115},        {0x24, XK_Home, 110},         {0x25, XK_Left, 113},
    {0x26, XK_Up, 111},         {0x27, XK_Right, 114},        {0x28, XK_Down, 116},
    {0x2C, XK_Print, 107},      {0x2D, XK_Insert, 118},       {0x2E, XK_Delete, 119},
    {0x30, XK_0, 19},           {0x31, XK_1, 10},             {0x32, XK_2, 11},
    {0x33, XK_3, 12},           {0x34, XK_4, 13},             {0x35, XK_5, 14},
    {0x36, XK_6, 15},           {0x37, XK_7, 16},             {0x38, XK_8, 17},
    {0x39, XK_9, 18},           {0x41, XK_a, 38},             {0x42, XK_b, 56},
    {0x43, XK_c, 54},           {0x44, XK_d, 40},             {0x45, XK_e, 26},
    {0x46, XK_f, 41},           {0x47, XK_g, 42},             {0x48, XK_h, 43},
    {0x49, XK_i, 31},           {0x4A, XK_j, 44},             {0x4B, XK_k, 45},
    {0x4C, XK_l, 46},           {0x4D, XK_m, 58},             {0x4E, XK_n, 57},
    {0x4F, XK_o, 32},           {0x50, XK_p, 33},             {0x51, XK_q, 24},
    {0x52, XK_r, 27},           {0x53, XK_s, 39},             {0x54, XK_t, 28},
    {0x55, XK_u, 30},           {0x56, XK_v, 55},             {0x57, XK_w, 25},
    {0x58, XK_x, 53},           {0x59, XK_y, 29},             {0x5A, XK_z, 52},
    {0x5B, XK_Super_L, 133},    {0x5C, XK_Super_R, 134},      {0x5D, XK_Menu, 135},
    {0x60, XK_KP_0, 90},        {0x61, XK_KP_1, 87},          {0x62, XK_KP_2, 88},
    {0x63, XK_KP_3, 89},        {0x64, XK_KP_4, 83},          {0x65, XK_KP_5, 84},
    {0x66, XK_KP_6, 85},        {0x67, XK_KP_7, 79},          {0x68, XK_KP_8, 80},
    {0x69, XK_KP_9, 81},        {0x6A, XK_KP_Multiply, 63},   {0x6B, XK_KP_Add, 86},
    {0x6D, XK_KP_Subtract, 82}, {0x6E, XK_KP_Decimal, 91},    {0x6F, XK_KP_Divide, 106},
    {0x90, XK_Num_Lock, 77},    {0x91, XK_Scroll_Lock, 78},   {0xA0, XK_Shift_L, 50},
    {0xA1, XK_Shift_R, 62},     {0xA2, XK_Control_L, 37},     {0xA3, XK_Control_R, 105},
    {0xA4, XK_Alt_L, 64},       {0xA5, XK_Alt_R, 108},        {0xBA, XK_semicolon, 47},
    {0xBB, XK_equal, 21},       {0xBC, XK_comma, 59},         {0xBD, XK_minus, 20},
    {0xBE, XK_period, 60},      {0xBF, XK_slash, 61},         {0xC0, XK_grave, 49},
    {0xC1, XK_backslash, 97},   {0xDB, XK_bracketleft, 34},   {0xDC, XK_backslash, 51},
    {0xDD, XK_bracketright, 35}, {0xDE, XK_apostrophe, 48},   {0xE2, XK_less, 94},
};

const VkEntry* vkEntry(uint16_t vk) {
  for (const VkEntry& e : kVkTable)
    if (e.vk == vk) return &e;
  return nullptr;
}

// Whether another key of the table gives `sym` from another place: IntlRo
// and Backslash both give "\" on a US map. Such a key is found by its place,
// so each presses its own key.
bool symSharedElsewhere(KeySym sym, KeyCode place) {
  for (const VkEntry& e : kVkTable)
    if (e.sym == sym && e.place != place) return true;
  return false;
}

// The keypad keys that Windows types as their digit or decimal sign
// whatever the Num Lock state: their virtual keys mean the character, not
// the key (which gives Home, End and the like with Num Lock off).
bool isPadCharacter(uint16_t vk, bool extended) { return !extended && ((vk >= 0x60 && vk <= 0x69) || vk == 0x6E); }

// The keysym of the key that NumpadEnter and the F keys name.
KeySym symOf(uint16_t vk, bool extended, KeyCode& place) {
  place = 0;
  if (vk == 0x0D && extended) {
    place = 104;
    return XK_KP_Enter;
  }
  if (vk >= 0x70 && vk <= 0x87) {
    const int n = vk - 0x70;  // F1 is n = 0
    place = n < 10 ? static_cast<KeyCode>(67 + n) : n < 12 ? static_cast<KeyCode>(95 + n - 10) : 0;
    return XK_F1 + static_cast<KeySym>(n);
  }
  if (const VkEntry* e = vkEntry(vk)) {
    place = e->place;
    return e->sym;
  }
  return NoSymbol;
}

// The keysym that stands for a Unicode character: Latin-1 keysyms are the
// code points themselves, every other character has its 0x1000000 form.
KeySym unicodeSym(char32_t c) {
  if ((c >= 0x20 && c <= 0x7E) || (c >= 0xA0 && c <= 0xFF)) return c;
  return 0x01000000 | c;
}

bool isDeadSym(KeySym s) { return s >= 0xFE50 && s <= 0xFE93; }

// XTest input on the X display. Virtual keys become keysyms looked up in the
// current keyboard map; characters without a key are typed by binding their
// keysym to a spare keycode for the length of one press.
class InputLinux final : public Input {
 public:
  ~InputLinux() override {
    if (!dpy_) return;
    restoreNumLock();
    // Leave the spare keycodes as empty as we found them.
    for (KeyCode k : spare_) {
      KeySym none[2] = {NoSymbol, NoSymbol};
      XChangeKeyboardMapping(dpy_, k, 2, none, 1);
    }
    if (desc_) XkbFreeKeyboard(desc_, 0, True);
    XCloseDisplay(dpy_);
  }

  void setCursorPos(int32_t x, int32_t y) override {
    if (!open()) return;
    XTestFakeMotionEvent(dpy_, -1, x, y, CurrentTime);
    XSync(dpy_, False);  // like the Windows calls: done when this returns
  }

  void mouseEvent(uint32_t flags, int32_t data) override {
    if (!open()) return;
    switch (flags) {
      case kLeftDown: button(1, true); break;
      case kLeftUp: button(1, false); break;
      case kMiddleDown: button(2, true); break;
      case kMiddleUp: button(2, false); break;
      case kRightDown: button(3, true); break;
      case kRightUp: button(3, false); break;
      case kWheel: wheel(wheelRest_, data, 4, 5); break;    // positive: away from the user, up
      case kHWheel: wheel(hwheelRest_, data, 7, 6); break;  // positive: to the right
      default: break;
    }
    XSync(dpy_, False);  // like the Windows calls: done when this returns
  }

  void sendKeyboard(uint16_t vk, uint16_t scan, uint32_t flags) override {
    if (!open()) return;
    const bool up = (flags & kKeyUp) != 0;
    if (flags & kKeyUnicode) {
      unicodeUnit(static_cast<char16_t>(scan), up);
    } else {
      key(vk, (flags & kKeyExtended) != 0, up);
    }
    XSync(dpy_, False);  // like the Windows calls: done when this returns
  }

  uint16_t mapVirtualKey(uint16_t vk) override {
    if (!open()) return 0;
    refreshMap(false);
    const KeyCode k = keycodeFor(vk, false);
    return k >= 8 ? static_cast<uint16_t>(k - 8) : 0;
  }

  KeyboardLayout foregroundLayout() override {
    if (!open()) return 0;
    refreshMap(true);
    return static_cast<KeyboardLayout>(group_);
  }

  int16_t vkKeyScan(char16_t ch, KeyboardLayout layout) override {
    if (!open() || !desc_) return -1;
    const KeySym want = unicodeSym(ch);
    const int group = static_cast<int>(layout);
    // The lowest shift level wins: a character on a plain key is typed
    // without Shift even if a shifted key gives it too.
    for (int level = 0; level < 4; ++level) {
      for (int k = desc_->min_key_code; k <= desc_->max_key_code; ++k) {
        if (isSpare(static_cast<KeyCode>(k))) continue;
        if (symAt(static_cast<KeyCode>(k), group, level) != want) continue;
        const std::optional<uint16_t> vk = vkOfKey(static_cast<KeyCode>(k), group);
        if (!vk) continue;
        // Levels 3 and 4 need AltGr, which Windows reports as Ctrl + Alt.
        const int mods = level == 1 ? 0x01 : level == 2 ? 0x06 : level == 3 ? 0x07 : 0;
        return static_cast<int16_t>((mods << 8) | *vk);
      }
    }
    return -1;
  }

  uint32_t keyChar(uint16_t vk, KeyboardLayout layout) override {
    if (!open() || !desc_) return 0;
    const KeyCode k = keycodeFor(vk, false);
    if (k == 0) return 0;
    const KeySym s = symAt(k, static_cast<int>(layout), 0);
    if (s == NoSymbol) return 0;
    if (isDeadSym(s)) return 0x80000000u | static_cast<uint32_t>(s & 0xFFFF);
    if (s < 0x100) return static_cast<uint32_t>(s);
    if ((s & 0xFF000000) == 0x01000000) return static_cast<uint32_t>(s & 0x00FFFFFF);
    return static_cast<uint32_t>(s);
  }

  bool capsLockOn() override {
    if (!open()) return false;
    XkbStateRec st{};
    if (XkbGetState(dpy_, XkbUseCoreKbd, &st) != Success) return false;
    return (st.locked_mods & LockMask) != 0;
  }

 private:
  bool open() {
    if (dpy_) return xtest_;
    dpy_ = XOpenDisplay(nullptr);
    if (!dpy_) return false;
    int event = 0, error = 0, major = 0, minor = 0;
    xtest_ = XTestQueryExtension(dpy_, &event, &error, &major, &minor);
    findSpareKeycodes();
    refreshMap(true);
    return xtest_;
  }

  // Keycodes without any keysym; two of them, used in turn, so a client
  // still reading the previous character never sees its keycode rebound.
  void findSpareKeycodes() {
    int minKey = 0, maxKey = 0;
    XDisplayKeycodes(dpy_, &minKey, &maxKey);
    int per = 0;
    KeySym* syms = XGetKeyboardMapping(dpy_, static_cast<KeyCode>(minKey), maxKey - minKey + 1, &per);
    if (!syms) return;
    for (int k = maxKey; k >= minKey && spare_.size() < 2; --k) {
      bool empty = true;
      for (int i = 0; i < per; ++i) empty = empty && syms[(k - minKey) * per + i] == NoSymbol;
      if (empty) spare_.push_back(static_cast<KeyCode>(k));
    }
    XFree(syms);
  }

  bool isSpare(KeyCode k) const { return std::find(spare_.begin(), spare_.end(), k) != spare_.end(); }

  // The keyboard map and the active group, fetched once per text and at
  // most once a second for single keys, so a layout switch is noticed.
  void refreshMap(bool force) {
    const auto now = std::chrono::steady_clock::now();
    if (!force && desc_ && now - mapAt_ < std::chrono::seconds(1)) return;
    if (desc_) XkbFreeKeyboard(desc_, 0, True);
    desc_ = XkbGetMap(dpy_, XkbKeyTypesMask | XkbKeySymsMask, XkbUseCoreKbd);
    XkbStateRec st{};
    group_ = XkbGetState(dpy_, XkbUseCoreKbd, &st) == Success ? st.group : 0;
    mapAt_ = now;
  }

  KeySym symAt(KeyCode k, int group, int level) const {
    if (!desc_ || k < desc_->min_key_code || k > desc_->max_key_code) return NoSymbol;
    const int groups = XkbKeyNumGroups(desc_, k);
    if (groups == 0) return NoSymbol;
    const int g = group % groups;
    if (level >= XkbKeyGroupWidth(desc_, k, g)) return NoSymbol;
    return XkbKeySymEntry(desc_, k, level, g);
  }

  // The virtual key of the key whose plain level gives `k`'s keysym, and
  // that presses `k` again (of two keys that give one keysym, the one at
  // its own place).
  std::optional<uint16_t> vkOfKey(KeyCode k, int group) const {
    KeySym base = symAt(k, group, 0);
    if (base >= XK_A && base <= XK_Z) base = base - XK_A + XK_a;
    for (const VkEntry& e : kVkTable) {
      if (e.vk == 0x10 || e.vk == 0x11 || e.vk == 0x12) continue;
      if (e.sym == base && keycodeFor(e.vk, false) == k) return e.vk;
    }
    return std::nullopt;
  }

  KeyCode keycodeFor(uint16_t vk, bool extended) const {
    KeyCode place = 0;
    const KeySym sym = symOf(vk, extended, place);
    if (sym == NoSymbol) return 0;
    if (place != 0 && symSharedElsewhere(sym, place) && !isSpare(place) && desc_ &&
        place >= desc_->min_key_code && place <= desc_->max_key_code) {
      return place;
    }
    if (desc_) {
      for (int level = 0; level < 2; ++level) {
        for (int k = desc_->min_key_code; k <= desc_->max_key_code; ++k) {
          if (!isSpare(static_cast<KeyCode>(k)) && symAt(static_cast<KeyCode>(k), group_, level) == sym) {
            return static_cast<KeyCode>(k);
          }
        }
      }
    }
    // AltGr is often mapped as the level-3 shift instead of a right Alt.
    if (sym == XK_Alt_R) {
      if (KeyCode k = XKeysymToKeycode(dpy_, XK_ISO_Level3_Shift)) return k;
    }
    if (KeyCode k = XKeysymToKeycode(dpy_, sym)) return k;
    return place;
  }

  void key(uint16_t vk, bool extended, bool up) {
    const uint32_t id = vk | (extended ? 0x10000u : 0u);
    KeyCode k = 0;
    if (up) {
      // Release the keycode that was pressed, even if the map changed since.
      auto it = held_.find(id);
      if (it != held_.end()) {
        k = it->second;
        held_.erase(it);
      }
    }
    if (k == 0) {
      refreshMap(false);
      k = keycodeFor(vk, extended);
    }
    if (k == 0) return;
    const bool pad = isPadCharacter(vk, extended);
    if (!up) held_[id] = k;
    if (pad && !up) {
      KeyCode place = 0;
      padHeld_.insert(id);
      giveCharacter(k, symOf(vk, extended, place));
    }
    XTestFakeKeyEvent(dpy_, k, up ? False : True, CurrentTime);
    if (pad && up && padHeld_.erase(id) > 0 && padHeld_.empty()) restoreNumLock();
  }

  // Num Lock (and on some maps Shift with it) decides whether a keypad key
  // gives its digit (KP_7) or its other meaning (KP_Home). When the key
  // would not give `want` in the present state but would with Num Lock
  // turned over, Num Lock is turned over until the last keypad key held is
  // released.
  void giveCharacter(KeyCode k, KeySym want) {
    if (!desc_ || numLockFlipped_) return;
    XkbStateRec st{};
    if (XkbGetState(dpy_, XkbUseCoreKbd, &st) != Success) return;
    const unsigned numLock = XkbKeysymToModifiers(dpy_, XK_Num_Lock);
    if (numLock == 0) return;
    auto gives = [&](unsigned mods) {
      unsigned used = 0;
      KeySym sym = NoSymbol;
      return XkbTranslateKeyCode(desc_, k, XkbBuildCoreState(mods, st.group), &used, &sym) && sym == want;
    };
    if (gives(st.mods) || !gives(st.mods ^ numLock)) return;
    numLockMask_ = numLock;
    numLockWasOn_ = (st.locked_mods & numLock) != 0;
    XkbLockModifiers(dpy_, XkbUseCoreKbd, numLock, numLockWasOn_ ? 0 : numLock);
    numLockFlipped_ = true;
  }

  void restoreNumLock() {
    if (!numLockFlipped_) return;
    XkbLockModifiers(dpy_, XkbUseCoreKbd, numLockMask_, numLockWasOn_ ? numLockMask_ : 0);
    XSync(dpy_, False);
    numLockFlipped_ = false;
  }

  void unicodeUnit(char16_t unit, bool up) {
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      if (!up) highSurrogate_ = unit;
      return;
    }
    char32_t c = unit;
    if (unit >= 0xDC00 && unit <= 0xDFFF) {
      if (highSurrogate_ == 0) return;
      c = 0x10000 + ((static_cast<char32_t>(highSurrogate_) - 0xD800) << 10) + (unit - 0xDC00);
      if (up) highSurrogate_ = 0;
    }
    // The control characters that have keys go to those keys. Every other
    // one (and U+007F) is a character like any other, as Windows delivers
    // it: its Unicode keysym on a spare key.
    KeySym fixed = NoSymbol;
    switch (c) {
      case 0x08: fixed = XK_BackSpace; break;
      case 0x09: fixed = XK_Tab; break;
      case 0x0A:
      case 0x0D: fixed = XK_Return; break;
      case 0x1B: fixed = XK_Escape; break;
      default: break;
    }
    if (fixed != NoSymbol) {
      if (KeyCode k = XKeysymToKeycode(dpy_, fixed)) XTestFakeKeyEvent(dpy_, k, up ? False : True, CurrentTime);
      return;
    }
    if (spare_.empty()) return;
    if (up) {
      if (boundKey_ == 0) return;
      XTestFakeKeyEvent(dpy_, boundKey_, False, CurrentTime);
      boundKey_ = 0;
      if (relockCaps_) {
        XkbLockModifiers(dpy_, XkbUseCoreKbd, LockMask, LockMask);
        relockCaps_ = false;
      }
      return;
    }
    const KeySym sym = unicodeSym(c);
    // Caps Lock would turn a lower-case letter on the bound key into upper
    // case: lift it for the press.
    KeySym lower = 0, upper = 0;
    XConvertCase(sym, &lower, &upper);
    if (lower != upper && capsLockOn()) {
      XkbLockModifiers(dpy_, XkbUseCoreKbd, LockMask, 0);
      relockCaps_ = true;
    }
    const KeyCode k = spare_[nextSpare_];
    nextSpare_ = (nextSpare_ + 1) % spare_.size();
    KeySym both[2] = {sym, sym};
    XChangeKeyboardMapping(dpy_, k, 2, both, 1);
    XSync(dpy_, False);
    XTestFakeKeyEvent(dpy_, k, True, CurrentTime);
    boundKey_ = k;
  }

  void button(unsigned b, bool down) { XTestFakeButtonEvent(dpy_, b, down ? True : False, CurrentTime); }

  // One click of `positive` or `negative` per 120 units; the rest is kept
  // for the next event on the same axis, so fine-grained wheels add up.
  void wheel(int32_t& rest, int32_t data, unsigned positive, unsigned negative) {
    rest += data;
    const int32_t clicks = rest / 120;
    rest -= clicks * 120;
    const unsigned b = clicks > 0 ? positive : negative;
    for (int32_t i = 0; i < std::abs(clicks); ++i) {
      button(b, true);
      button(b, false);
    }
  }

  Display* dpy_ = nullptr;
  bool xtest_ = false;
  std::vector<KeyCode> spare_;
  size_t nextSpare_ = 0;
  KeyCode boundKey_ = 0;
  bool relockCaps_ = false;
  char16_t highSurrogate_ = 0;
  XkbDescPtr desc_ = nullptr;
  int group_ = 0;
  std::chrono::steady_clock::time_point mapAt_{};
  std::map<uint32_t, KeyCode> held_;
  std::set<uint32_t> padHeld_;  // keypad character keys down
  bool numLockFlipped_ = false;  // turned over by giveCharacter
  bool numLockWasOn_ = false;
  unsigned numLockMask_ = 0;
  int32_t wheelRest_ = 0;
  int32_t hwheelRest_ = 0;
};

}  // namespace

std::unique_ptr<Input> makeInput() { return std::make_unique<InputLinux>(); }

}  // namespace platform
