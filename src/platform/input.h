#pragma once

#include <cstdint>
#include <memory>

namespace platform {

// Keyboard layout handle (an HKL on Windows; the XKB group on Linux).
using KeyboardLayout = uintptr_t;

// Injected mouse and keyboard input, in the vocabulary of the Windows calls:
// virtual-key codes, scan codes and the Windows flag values. The agent
// serialises every call (InputInjector::inputMu), so implementations need
// no lock of their own. Input that the system refuses is lost silently.
class Input {
 public:
  // Windows flag values, shared by both backends.
  static constexpr uint32_t kKeyExtended = 0x0001;  // KEYEVENTF_EXTENDEDKEY
  static constexpr uint32_t kKeyUp = 0x0002;        // KEYEVENTF_KEYUP
  static constexpr uint32_t kKeyUnicode = 0x0004;   // KEYEVENTF_UNICODE
  static constexpr uint32_t kLeftDown = 0x0002;
  static constexpr uint32_t kLeftUp = 0x0004;
  static constexpr uint32_t kRightDown = 0x0008;
  static constexpr uint32_t kRightUp = 0x0010;
  static constexpr uint32_t kMiddleDown = 0x0020;
  static constexpr uint32_t kMiddleUp = 0x0040;
  static constexpr uint32_t kWheel = 0x0800;
  static constexpr uint32_t kHWheel = 0x1000;

  virtual ~Input() = default;

  // SetCursorPos: virtual-screen pixels.
  virtual void setCursorPos(int32_t x, int32_t y) = 0;
  // mouse_event(flags, 0, 0, data, 0): one button flag or one wheel flag
  // with its amount in wheel units (120 per notch).
  virtual void mouseEvent(uint32_t flags, int32_t data) = 0;
  // SendInput of one keyboard INPUT. With kKeyUnicode, vk is 0 and scan is
  // one UTF-16 unit.
  virtual void sendKeyboard(uint16_t vk, uint16_t scan, uint32_t flags) = 0;
  // MapVirtualKeyW(vk, 0): the scan code of a virtual key.
  virtual uint16_t mapVirtualKey(uint16_t vk) = 0;
  // The layout of the foreground window's thread.
  virtual KeyboardLayout foregroundLayout() = 0;
  // VkKeyScanExW: low byte the virtual key, high byte the modifier bits
  // (1 Shift, 2 Ctrl, 4 Alt, 8/0x10/0x20 other states); -1 when the layout
  // cannot produce the character.
  virtual int16_t vkKeyScan(char16_t ch, KeyboardLayout layout) = 0;
  // MapVirtualKeyExW(vk, 2, layout): the key's character; bit 31 marks a
  // dead key; 0 when the key gives no character.
  virtual uint32_t keyChar(uint16_t vk, KeyboardLayout layout) = 0;
  // GetKeyState(VK_CAPITAL) bit 0.
  virtual bool capsLockOn() = 0;
};

std::unique_ptr<Input> makeInput();

}  // namespace platform
