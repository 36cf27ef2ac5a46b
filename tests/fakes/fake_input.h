#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/input.h"

namespace fakes {

// Records injected input as readable lines, and answers layout questions
// from a small US-like keyboard that tests may change:
//   "move -1920,1080"        setCursorPos
//   "mouse 0x0002 0"         mouse_event flags and amount
//   "key A0 down", "key 0D ext up"
//   "uni 0041 down"          a Unicode unit
//   "pause 8"                (written by the test's pause function)
class FakeInput final : public platform::Input {
 public:
  std::vector<std::string> log;
  std::map<char16_t, int16_t> keyScans = usLayout();  // VkKeyScanExW answers; missing: -1
  std::set<uint16_t> deadKeys;                        // virtual keys that are dead keys
  bool capsLock = false;
  platform::KeyboardLayout layout = 0x04090409;
  std::vector<platform::KeyboardLayout> layoutsAsked;

  void setCursorPos(int32_t x, int32_t y) override { log.push_back("move " + std::to_string(x) + "," + std::to_string(y)); }

  void mouseEvent(uint32_t flags, int32_t data) override {
    char buf[48];
    std::snprintf(buf, sizeof buf, "mouse 0x%04X %d", static_cast<unsigned>(flags), static_cast<int>(data));
    log.push_back(buf);
  }

  void sendKeyboard(uint16_t vk, uint16_t scan, uint32_t flags) override {
    char buf[48];
    const char* dir = (flags & kKeyUp) ? "up" : "down";
    if (flags & kKeyUnicode) {
      std::snprintf(buf, sizeof buf, "uni %04X %s", static_cast<unsigned>(scan), dir);
    } else {
      std::snprintf(buf, sizeof buf, "key %02X %s%s", static_cast<unsigned>(vk), (flags & kKeyExtended) ? "ext " : "",
                    dir);
    }
    log.push_back(buf);
  }

  uint16_t mapVirtualKey(uint16_t vk) override { return static_cast<uint16_t>(vk + 0x100); }

  platform::KeyboardLayout foregroundLayout() override { return layout; }

  int16_t vkKeyScan(char16_t ch, platform::KeyboardLayout l) override {
    layoutsAsked.push_back(l);
    auto it = keyScans.find(ch);
    return it == keyScans.end() ? -1 : it->second;
  }

  uint32_t keyChar(uint16_t vk, platform::KeyboardLayout) override {
    return deadKeys.count(vk) ? 0x80000000u | vk : vk;
  }

  bool capsLockOn() override { return capsLock; }

  static std::map<char16_t, int16_t> usLayout() {
    std::map<char16_t, int16_t> m;
    for (char16_t c = 'a'; c <= 'z'; ++c) m[c] = static_cast<int16_t>(c - 'a' + 'A');
    for (char16_t c = 'A'; c <= 'Z'; ++c) m[c] = static_cast<int16_t>(0x100 | c);
    for (char16_t c = '0'; c <= '9'; ++c) m[c] = static_cast<int16_t>(c);
    const char16_t shifted[] = u")!@#$%^&*(";
    for (int i = 0; i < 10; ++i) m[shifted[i]] = static_cast<int16_t>(0x100 | ('0' + i));
    m[u' '] = 0x20;
    m[u'\''] = 0xDE;
    m[u'"'] = 0x1DE;
    m[u'`'] = 0xC0;
    m[u'-'] = 0xBD;
    m[u'.'] = 0xBE;
    return m;
  }
};

}  // namespace fakes
