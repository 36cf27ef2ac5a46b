#include "agent/screen/input.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>

#include "base/utf8.h"

namespace agent {
namespace {

using platform::Input;

constexpr uint16_t kVkLShift = 0xA0;
constexpr uint16_t kVkRShift = 0xA1;

struct NamedKey {
  std::string_view name;
  WinKey key;
};

// Browser key-code names (UI Events KeyboardEvent.code) of the keys that are
// not letters, digits, numpad digits or function keys, with the Windows
// virtual key each one sends.
constexpr NamedKey kWindowsKeys[] = {
    {"Backspace", {0x08, false}},      {"Tab", {0x09, false}},
    {"Enter", {0x0D, false}},          {"ShiftLeft", {0xA0, false}},
    {"ShiftRight", {0xA1, false}},     {"ControlLeft", {0xA2, false}},
    {"ControlRight", {0xA3, true}},    {"AltLeft", {0xA4, false}},
    {"AltRight", {0xA5, true}},        {"MetaLeft", {0x5B, true}},
    {"MetaRight", {0x5C, true}},       {"ContextMenu", {0x5D, true}},
    {"Pause", {0x13, false}},          {"CapsLock", {0x14, false}},
    {"Escape", {0x1B, false}},         {"Space", {0x20, false}},
    {"PageUp", {0x21, true}},          {"PageDown", {0x22, true}},
    {"End", {0x23, true}},             {"Home", {0x24, true}},
    {"ArrowLeft", {0x25, true}},       {"ArrowUp", {0x26, true}},
    {"ArrowRight", {0x27, true}},      {"ArrowDown", {0x28, true}},
    {"PrintScreen", {0x2C, true}},     {"Insert", {0x2D, true}},
    {"Delete", {0x2E, true}},          {"NumLock", {0x90, true}},
    {"ScrollLock", {0x91, false}},     {"NumpadMultiply", {0x6A, false}},
    {"NumpadAdd", {0x6B, false}},      {"NumpadSubtract", {0x6D, false}},
    {"NumpadDecimal", {0x6E, false}},  {"NumpadDivide", {0x6F, true}},
    {"NumpadEnter", {0x0D, true}},     {"Semicolon", {0xBA, false}},
    {"Equal", {0xBB, false}},          {"Comma", {0xBC, false}},
    {"Minus", {0xBD, false}},          {"Period", {0xBE, false}},
    {"Slash", {0xBF, false}},          {"Backquote", {0xC0, false}},
    {"BracketLeft", {0xDB, false}},    {"Backslash", {0xDC, false}},
    {"BracketRight", {0xDD, false}},   {"Quote", {0xDE, false}},
    {"IntlBackslash", {0xE2, false}},  {"IntlRo", {0xC1, false}},
};
static_assert(std::size(kWindowsKeys) == 48);

const std::unordered_map<std::string_view, WinKey>& windowsKeys() {
  static const auto* table = [] {
    auto* m = new std::unordered_map<std::string_view, WinKey>();
    for (const NamedKey& k : kWindowsKeys) m->emplace(k.name, k.key);
    return m;
  }();
  return *table;
}

constexpr WinKey kShiftLeft{kVkLShift, false};
constexpr WinKey kShiftRight{kVkRShift, false};
constexpr WinKey kOtherModifiers[] = {
    {0xA2, false}, {0xA3, true}, {0xA4, false}, {0xA5, true}, {0x5B, true}, {0x5C, true},
};

#include "agent/screen/input_letters.inc"

}  // namespace

bool isLetter(char32_t c) {
  if (c > 0xFFFF) return false;
  const auto* it = std::upper_bound(std::begin(kLetters), std::end(kLetters), c,
                                    [](char32_t v, const Range& r) { return v < r.from; });
  return it != std::begin(kLetters) && c <= std::prev(it)->to;
}

std::optional<WinKey> windowsKey(std::string_view name) {
  const auto& table = windowsKeys();
  if (auto it = table.find(name); it != table.end()) return it->second;
  if (name.size() == 4 && name.starts_with("Key") && name[3] >= 'A' && name[3] <= 'Z') {
    return WinKey{static_cast<uint16_t>(name[3]), false};
  }
  if (name.size() == 6 && name.starts_with("Digit") && name[5] >= '0' && name[5] <= '9') {
    return WinKey{static_cast<uint16_t>(name[5]), false};
  }
  if (name.size() == 7 && name.starts_with("Numpad") && name[6] >= '0' && name[6] <= '9') {
    return WinKey{static_cast<uint16_t>(0x60 + (name[6] - '0')), false};
  }
  if ((name.size() == 2 || name.size() == 3) && name[0] == 'F') {
    int n = 0;
    const char* first = name.data() + 1;
    const char* last = name.data() + name.size();
    auto [end, ec] = std::from_chars(first, last, n);
    if (ec == std::errc() && end == last && n >= 1 && n <= 24) return WinKey{static_cast<uint16_t>(0x6F + n), false};
  }
  return std::nullopt;
}

CharPlan planChar(int16_t keyScan, bool deadKey, bool otherModifierHeld) {
  const uint16_t bits = static_cast<uint16_t>(keyScan);
  const uint16_t vk = bits & 0xFF;
  const uint16_t mods = bits >> 8;
  // Ctrl or Alt (AltGr on many layouts), the layout's other shift states,
  // a dead key, or a modifier the viewer holds would all change what the
  // key produces: those characters go as Unicode.
  if (vk == 0xFF || (mods & 0x06) != 0 || (mods & 0x38) != 0 || deadKey || otherModifierHeld) {
    return CharPlan{0, false, true};
  }
  return CharPlan{vk, (mods & 0x01) != 0, false};
}

uint32_t mouseButtonFlag(std::string_view button, bool up) {
  if (button == "right") return up ? Input::kRightUp : Input::kRightDown;
  if (button == "middle") return up ? Input::kMiddleUp : Input::kMiddleDown;
  return up ? Input::kLeftUp : Input::kLeftDown;
}

int32_t wheelDelta(int64_t delta) { return static_cast<int32_t>(std::clamp<int64_t>(delta, -1200, 1200)); }

InputInjector::InputInjector(platform::Input* input, std::function<void(base::Duration)> pause)
    : input_(input), pause_(std::move(pause)) {}

void InputInjector::pause(base::Duration d) {
  if (pause_) {
    pause_(d);
  } else {
    std::this_thread::sleep_for(d);
  }
}

void InputInjector::injectInput(const wire::Message& m, const Rect& monitor, int64_t frameW, int64_t frameH,
                                const std::function<bool()>& current) {
  std::lock_guard lock(inputMu);
  if (!input_) return;
  if (current && !current()) return;
  const std::string& a = m.Action;
  if (a == "move" || a == "down" || a == "up" || a == "wheel" || a == "hwheel") {
    pointerLocked(m, monitor, frameW, frameH);
  } else if (a == "keydown" || a == "keyup") {
    keyLocked(m);
  } else if (a == "text") {
    if (m.Text.size() > kMaxText) return;
    typeTextLocked(m.Text);
  }
}

namespace {

// Frame pixel to monitor pixel, truncated toward zero and kept on the
// monitor. The position is first held to 0..frame, which gives the same
// answer and keeps the product within range for any value a peer sends.
int64_t mapAxis(int64_t v, int64_t monitorSize, int64_t frameSize) {
  v = std::clamp<int64_t>(v, 0, frameSize);
  return std::clamp<int64_t>(v * monitorSize / frameSize, 0, monitorSize - 1);
}

}  // namespace

void InputInjector::pointerLocked(const wire::Message& m, const Rect& r, int64_t frameW, int64_t frameH) {
  const int64_t w = static_cast<int64_t>(r.R) - r.L;
  const int64_t h = static_cast<int64_t>(r.B) - r.T;
  if (frameW <= 0 || frameH <= 0 || w <= 0 || h <= 0) return;
  const int64_t x = mapAxis(m.X, w, frameW);
  const int64_t y = mapAxis(m.Y, h, frameH);
  input_->setCursorPos(static_cast<int32_t>(r.L + x), static_cast<int32_t>(r.T + y));

  const std::string& a = m.Action;
  if (a == "down" || a == "up") {
    const bool up = a == "up";
    const uint32_t flag = mouseButtonFlag(m.Key, up);
    if (flag == Input::kRightDown || flag == Input::kRightUp) {
      rightPressed = !up;
    } else if (flag == Input::kMiddleDown || flag == Input::kMiddleUp) {
      middlePressed = !up;
    } else {
      leftPressed = !up;
    }
    input_->mouseEvent(flag, 0);
  } else if (a == "wheel") {
    input_->mouseEvent(Input::kWheel, wheelDelta(m.Delta));
  } else if (a == "hwheel") {
    input_->mouseEvent(Input::kHWheel, wheelDelta(m.Delta));
  }
}

void InputInjector::keyLocked(const wire::Message& m) {
  const std::optional<WinKey> k = windowsKey(m.Key);
  if (!k) return;
  const bool up = m.Action == "keyup";
  if (up) {
    pressedKeys_.erase(*k);
  } else {
    pressedKeys_.insert(*k);
  }
  sendKey(*k, up);
}

void InputInjector::sendKey(WinKey k, bool up) {
  const uint16_t scan = input_->mapVirtualKey(k.VK);
  uint32_t flags = 0;
  if (k.Extended) flags |= Input::kKeyExtended;
  if (up) flags |= Input::kKeyUp;
  input_->sendKeyboard(k.VK, scan, flags);
}

void InputInjector::typeText(std::string_view text) {
  std::lock_guard lock(inputMu);
  if (!input_) return;
  typeTextLocked(text);
}

CharPlan InputInjector::planFor(char32_t c, platform::KeyboardLayout layout, bool capsLock, bool otherModifier) {
  constexpr CharPlan kUnicode{0, false, true};
  // Control characters have no key of their own; characters beyond the
  // BMP have no single UTF-16 unit to scan for; and with Caps Lock on, the
  // key of a letter would give the other case.
  if (c < 0x20 || c > 0xFFFF) return kUnicode;
  if (capsLock && isLetter(c)) return kUnicode;
  const int16_t res = input_->vkKeyScan(static_cast<char16_t>(c), layout);
  if (res == -1) return kUnicode;
  const uint16_t vk = static_cast<uint16_t>(res) & 0xFF;
  const bool dead = (input_->keyChar(vk, layout) & 0x80000000u) != 0;
  return planChar(res, dead, otherModifier);
}

void InputInjector::typeTextLocked(std::string_view text) {
  const platform::KeyboardLayout layout = input_->foregroundLayout();
  const bool viewerShift = pressedKeys_.count(kShiftLeft) > 0 || pressedKeys_.count(kShiftRight) > 0;
  bool otherModifier = false;
  for (const WinKey& k : kOtherModifiers) otherModifier = otherModifier || pressedKeys_.count(k) > 0;
  const bool capsLock = input_->capsLockOn();

  size_t pos = 0;
  while (pos < text.size()) {
    const char32_t c = base::decodeRune(text, pos);
    const CharPlan plan = planFor(c, layout, capsLock, otherModifier);
    if (plan.Unicode) {
      typeUnicodeLocked(c);
    } else {
      typeKeyLocked(plan, viewerShift);
    }
  }
}

void InputInjector::typeUnicodeLocked(char32_t c) {
  char16_t units[2];
  int n = 1;
  if (c > 0xFFFF) {
    const char32_t v = c - 0x10000;
    units[0] = static_cast<char16_t>(0xD800 + (v >> 10));
    units[1] = static_cast<char16_t>(0xDC00 + (v & 0x3FF));
    n = 2;
  } else {
    units[0] = static_cast<char16_t>(c);
  }
  for (int i = 0; i < n; ++i) {
    input_->sendKeyboard(0, units[i], Input::kKeyUnicode);
    input_->sendKeyboard(0, units[i], Input::kKeyUnicode | Input::kKeyUp);
  }
  pause(kUnicodePause);
}

void InputInjector::typeKeyLocked(const CharPlan& plan, bool viewerShift) {
  const WinKey key{plan.VK, false};
  if (plan.Shift && !viewerShift) {
    sendKey(kShiftLeft, false);
    pause(kKeyPause);
    sendKey(key, false);
    pause(kKeyPause);
    sendKey(key, true);
    pause(kKeyPause);
    sendKey(kShiftLeft, true);
    pause(kKeyPause);
  } else if (!plan.Shift && viewerShift) {
    // The viewer's Shift would change the character: lift it around the key.
    const bool left = pressedKeys_.count(kShiftLeft) > 0;
    const bool right = pressedKeys_.count(kShiftRight) > 0;
    if (left) sendKey(kShiftLeft, true);
    if (right) sendKey(kShiftRight, true);
    pause(kKeyPause);
    sendKey(key, false);
    pause(kKeyPause);
    sendKey(key, true);
    pause(kKeyPause);
    if (left) sendKey(kShiftLeft, false);
    if (right) sendKey(kShiftRight, false);
    pause(kKeyPause);
  } else {
    sendKey(key, false);
    pause(kKeyPause);
    sendKey(key, true);
    pause(kKeyPause);
  }
}

void InputInjector::releaseAllInput() {
  std::lock_guard lock(inputMu);
  const std::set<WinKey> held = std::exchange(pressedKeys_, {});
  const bool left = std::exchange(leftPressed, false);
  const bool right = std::exchange(rightPressed, false);
  const bool middle = std::exchange(middlePressed, false);
  if (!input_) return;
  for (const WinKey& k : held) sendKey(k, true);
  if (left) input_->mouseEvent(Input::kLeftUp, 0);
  if (right) input_->mouseEvent(Input::kRightUp, 0);
  if (middle) input_->mouseEvent(Input::kMiddleUp, 0);
}

std::set<WinKey> InputInjector::pressedKeys() {
  std::lock_guard lock(inputMu);
  return pressedKeys_;
}

bool InputInjector::buttonHeld(std::string_view button) {
  std::lock_guard lock(inputMu);
  if (button == "right") return rightPressed;
  if (button == "middle") return middlePressed;
  return leftPressed;
}

}  // namespace agent
