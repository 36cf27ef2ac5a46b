#pragma once

#include <compare>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string_view>

#include "agent/screen/monitors.h"
#include "base/sync.h"
#include "platform/input.h"
#include "wire/message.h"

namespace agent {

// A Windows virtual key and whether it needs the extended-key flag.
struct WinKey {
  uint16_t VK = 0;
  bool Extended = false;
  friend auto operator<=>(const WinKey&, const WinKey&) = default;
};

// The key for a browser key-code name ("KeyA", "Digit1", "F5", "Enter"...);
// nothing for a name it does not know. Case-sensitive.
std::optional<WinKey> windowsKey(std::string_view name);

// How one character is typed: its key (with Shift or not), or as a Unicode
// character when the layout has no plain key for it.
struct CharPlan {
  uint16_t VK = 0;
  bool Shift = false;
  bool Unicode = false;
  friend bool operator==(const CharPlan&, const CharPlan&) = default;
};

// From a VkKeyScanExW answer: a key plan only for a key reachable with at
// most Shift, that is no dead key, while the viewer holds no modifier but
// Shift; the Unicode plan otherwise.
CharPlan planChar(int16_t keyScan, bool deadKey, bool otherModifierHeld);

// The mouse_event flag of a button name ("right", "middle", anything else
// the left button) going down or up.
uint32_t mouseButtonFlag(std::string_view button, bool up);
// A wheel amount limited to -1200..1200.
int32_t wheelDelta(int64_t delta);
// Whether the code point is a letter (Unicode general category L).
bool isLetter(char32_t c);

// Turns the viewer's "input" messages into local input and remembers what
// the viewer holds down, so that it can all be released when the viewer
// goes. The Agent owns one. inputMu serialises injection and release: a
// release never interleaves with a half-typed character. Typing holds the
// lock through its pauses (at most about 2.3 seconds per message).
// Lock order: inputMu before Agent::mu (the check that a message's viewer
// is still the current one takes mu under inputMu); inputMu is never taken
// with mu or writeMu held.
class InputInjector {
 public:
  // `input` may be null (no input facility): messages are then ignored.
  // `pause` sleeps between key events; tests record instead of sleeping.
  explicit InputInjector(platform::Input* input, std::function<void(base::Duration)> pause = {});

  // Acts on one "input" message. `monitor` is the active monitor and
  // frameW × frameH the last announced frame size; pointer actions are
  // ignored while either is empty. `current`, when given, is asked under
  // inputMu right before injecting: false (the message's viewer has gone)
  // drops the message, so it cannot land after that viewer's release.
  // Called on the relay reader.
  void injectInput(const wire::Message& m, const Rect& monitor, int64_t frameW, int64_t frameH,
                   const std::function<bool()>& current = {});
  // Types the text through the foreground window's layout where it can,
  // as Unicode characters otherwise.
  void typeText(std::string_view text);
  // Releases every key and button the viewer holds. Any thread; the
  // pointer does not move.
  void releaseAllInput();

  // What the viewer holds down (for status and tests).
  std::set<WinKey> pressedKeys();
  bool buttonHeld(std::string_view button);

  static constexpr size_t kMaxText = 64;  // bytes of one "text" message
  static constexpr base::Duration kKeyPause = std::chrono::milliseconds(8);
  static constexpr base::Duration kUnicodePause = std::chrono::milliseconds(35);

 private:
  void pointerLocked(const wire::Message& m, const Rect& monitor, int64_t frameW, int64_t frameH);
  void keyLocked(const wire::Message& m);
  void typeTextLocked(std::string_view text);
  void typeUnicodeLocked(char32_t c);
  void typeKeyLocked(const CharPlan& plan, bool viewerShift);
  CharPlan planFor(char32_t c, platform::KeyboardLayout layout, bool capsLock, bool otherModifier);
  void sendKey(WinKey k, bool up);
  void pause(base::Duration d);

  platform::Input* const input_;
  const std::function<void(base::Duration)> pause_;

  std::mutex inputMu;  // guards the fields below and every call into input_
  std::set<WinKey> pressedKeys_;
  bool leftPressed = false;
  bool rightPressed = false;
  bool middlePressed = false;
};

}  // namespace agent
