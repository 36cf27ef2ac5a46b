#include "platform/input.h"

#include <windows.h>

#include <cstddef>

namespace platform {
namespace {

// The 64-bit INPUT structure with its keyboard member, as SendInput reads
// it: 40 bytes, the size of the largest member of the union.
struct KeyboardInput {
  uint32_t Type;     // 1: INPUT_KEYBOARD
  uint32_t Padding;  // zero
  uint16_t VK;
  uint16_t Scan;
  uint32_t Flags;
  uint32_t Time;     // zero
  uintptr_t Extra;   // zero, after 4 bytes of alignment
  uint8_t Tail[8];   // zero
};
static_assert(sizeof(KeyboardInput) == 40, "INPUT is 40 bytes");
static_assert(sizeof(KeyboardInput) == sizeof(INPUT), "same size as the system's INPUT");
static_assert(offsetof(KeyboardInput, VK) == 8 && offsetof(KeyboardInput, Extra) == 24, "INPUT layout");

class InputWin final : public Input {
 public:
  void setCursorPos(int32_t x, int32_t y) override { SetCursorPos(x, y); }

  void mouseEvent(uint32_t flags, int32_t data) override {
    mouse_event(flags, 0, 0, static_cast<DWORD>(data), 0);
  }

  void sendKeyboard(uint16_t vk, uint16_t scan, uint32_t flags) override {
    KeyboardInput in{};
    in.Type = 1;
    in.VK = vk;
    in.Scan = scan;
    in.Flags = flags;
    SendInput(1, reinterpret_cast<INPUT*>(&in), 40);
  }

  uint16_t mapVirtualKey(uint16_t vk) override { return static_cast<uint16_t>(MapVirtualKeyW(vk, 0)); }

  KeyboardLayout foregroundLayout() override {
    const DWORD thread = GetWindowThreadProcessId(GetForegroundWindow(), nullptr);
    return reinterpret_cast<KeyboardLayout>(GetKeyboardLayout(thread));
  }

  int16_t vkKeyScan(char16_t ch, KeyboardLayout layout) override {
    return VkKeyScanExW(static_cast<WCHAR>(ch), reinterpret_cast<HKL>(layout));
  }

  uint32_t keyChar(uint16_t vk, KeyboardLayout layout) override {
    return MapVirtualKeyExW(vk, 2, reinterpret_cast<HKL>(layout));
  }

  bool capsLockOn() override { return (GetKeyState(VK_CAPITAL) & 1) != 0; }
};

}  // namespace

std::unique_ptr<Input> makeInput() { return std::make_unique<InputWin>(); }

}  // namespace platform
