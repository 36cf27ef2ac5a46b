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

// Letter ranges (general category L) of the Basic Multilingual Plane;
// characters above it are always typed as Unicode, so only these matter.
struct Range {
  char16_t from, to;
};
constexpr Range kLetters[] = {
    {0x0041, 0x005A}, {0x0061, 0x007A}, {0x00AA, 0x00AA}, {0x00B5, 0x00B5}, {0x00BA, 0x00BA},
    {0x00C0, 0x00D6}, {0x00D8, 0x00F6}, {0x00F8, 0x02C1}, {0x02C6, 0x02D1}, {0x02E0, 0x02E4},
    {0x02EC, 0x02EC}, {0x02EE, 0x02EE}, {0x0370, 0x0374}, {0x0376, 0x0377}, {0x037A, 0x037D},
    {0x037F, 0x037F}, {0x0386, 0x0386}, {0x0388, 0x038A}, {0x038C, 0x038C}, {0x038E, 0x03A1},
    {0x03A3, 0x03F5}, {0x03F7, 0x0481}, {0x048A, 0x052F}, {0x0531, 0x0556}, {0x0559, 0x0559},
    {0x0560, 0x0588}, {0x05D0, 0x05EA}, {0x05EF, 0x05F2}, {0x0620, 0x064A}, {0x066E, 0x066F},
    {0x0671, 0x06D3}, {0x06D5, 0x06D5}, {0x06E5, 0x06E6}, {0x06EE, 0x06EF}, {0x06FA, 0x06FC},
    {0x06FF, 0x06FF}, {0x0710, 0x0710}, {0x0712, 0x072F}, {0x074D, 0x07A5}, {0x07B1, 0x07B1},
    {0x07CA, 0x07EA}, {0x07F4, 0x07F5}, {0x07FA, 0x07FA}, {0x0800, 0x0815}, {0x081A, 0x081A},
    {0x0824, 0x0824}, {0x0828, 0x0828}, {0x0840, 0x0858}, {0x0860, 0x086A}, {0x0870, 0x0887},
    {0x0889, 0x088E}, {0x08A0, 0x08C9}, {0x0904, 0x0939}, {0x093D, 0x093D}, {0x0950, 0x0950},
    {0x0958, 0x0961}, {0x0971, 0x0980}, {0x0985, 0x098C}, {0x098F, 0x0990}, {0x0993, 0x09A8},
    {0x09AA, 0x09B0}, {0x09B2, 0x09B2}, {0x09B6, 0x09B9}, {0x09BD, 0x09BD}, {0x09CE, 0x09CE},
    {0x09DC, 0x09DD}, {0x09DF, 0x09E1}, {0x09F0, 0x09F1}, {0x09FC, 0x09FC}, {0x0A05, 0x0A0A},
    {0x0A0F, 0x0A10}, {0x0A13, 0x0A28}, {0x0A2A, 0x0A30}, {0x0A32, 0x0A33}, {0x0A35, 0x0A36},
    {0x0A38, 0x0A39}, {0x0A59, 0x0A5C}, {0x0A5E, 0x0A5E}, {0x0A72, 0x0A74}, {0x0A85, 0x0A8D},
    {0x0A8F, 0x0A91}, {0x0A93, 0x0AA8}, {0x0AAA, 0x0AB0}, {0x0AB2, 0x0AB3}, {0x0AB5, 0x0AB9},
    {0x0ABD, 0x0ABD}, {0x0AD0, 0x0AD0}, {0x0AE0, 0x0AE1}, {0x0AF9, 0x0AF9}, {0x0B05, 0x0B0C},
    {0x0B0F, 0x0B10}, {0x0B13, 0x0B28}, {0x0B2A, 0x0B30}, {0x0B32, 0x0B33}, {0x0B35, 0x0B39},
    {0x0B3D, 0x0B3D}, {0x0B5C, 0x0B5D}, {0x0B5F, 0x0B61}, {0x0B71, 0x0B71}, {0x0B83, 0x0B83},
    {0x0B85, 0x0B8A}, {0x0B8E, 0x0B90}, {0x0B92, 0x0B95}, {0x0B99, 0x0B9A}, {0x0B9C, 0x0B9C},
    {0x0B9E, 0x0B9F}, {0x0BA3, 0x0BA4}, {0x0BA8, 0x0BAA}, {0x0BAE, 0x0BB9}, {0x0BD0, 0x0BD0},
    {0x0C05, 0x0C0C}, {0x0C0E, 0x0C10}, {0x0C12, 0x0C28}, {0x0C2A, 0x0C39}, {0x0C3D, 0x0C3D},
    {0x0C58, 0x0C5A}, {0x0C5D, 0x0C5D}, {0x0C60, 0x0C61}, {0x0C80, 0x0C80}, {0x0C85, 0x0C8C},
    {0x0C8E, 0x0C90}, {0x0C92, 0x0CA8}, {0x0CAA, 0x0CB3}, {0x0CB5, 0x0CB9}, {0x0CBD, 0x0CBD},
    {0x0CDD, 0x0CDE}, {0x0CE0, 0x0CE1}, {0x0CF1, 0x0CF2}, {0x0D04, 0x0D0C}, {0x0D0E, 0x0D10},
    {0x0D12, 0x0D3A}, {0x0D3D, 0x0D3D}, {0x0D4E, 0x0D4E}, {0x0D54, 0x0D56}, {0x0D5F, 0x0D61},
    {0x0D7A, 0x0D7F}, {0x0D85, 0x0D96}, {0x0D9A, 0x0DB1}, {0x0DB3, 0x0DBB}, {0x0DBD, 0x0DBD},
    {0x0DC0, 0x0DC6}, {0x0E01, 0x0E30}, {0x0E32, 0x0E33}, {0x0E40, 0x0E46}, {0x0E81, 0x0E82},
    {0x0E84, 0x0E84}, {0x0E86, 0x0E8A}, {0x0E8C, 0x0EA3}, {0x0EA5, 0x0EA5}, {0x0EA7, 0x0EB0},
    {0x0EB2, 0x0EB3}, {0x0EBD, 0x0EBD}, {0x0EC0, 0x0EC4}, {0x0EC6, 0x0EC6}, {0x0EDC, 0x0EDF},
    {0x0F00, 0x0F00}, {0x0F40, 0x0F47}, {0x0F49, 0x0F6C}, {0x0F88, 0x0F8C}, {0x1000, 0x102A},
    {0x103F, 0x103F}, {0x1050, 0x1055}, {0x105A, 0x105D}, {0x1061, 0x1061}, {0x1065, 0x1066},
    {0x106E, 0x1070}, {0x1075, 0x1081}, {0x108E, 0x108E}, {0x10A0, 0x10C5}, {0x10C7, 0x10C7},
    {0x10CD, 0x10CD}, {0x10D0, 0x10FA}, {0x10FC, 0x1248}, {0x124A, 0x124D}, {0x1250, 0x1256},
    {0x1258, 0x1258}, {0x125A, 0x125D}, {0x1260, 0x1288}, {0x128A, 0x128D}, {0x1290, 0x12B0},
    {0x12B2, 0x12B5}, {0x12B8, 0x12BE}, {0x12C0, 0x12C0}, {0x12C2, 0x12C5}, {0x12C8, 0x12D6},
    {0x12D8, 0x1310}, {0x1312, 0x1315}, {0x1318, 0x135A}, {0x1380, 0x138F}, {0x13A0, 0x13F5},
    {0x13F8, 0x13FD}, {0x1401, 0x166C}, {0x166F, 0x167F}, {0x1681, 0x169A}, {0x16A0, 0x16EA},
    {0x16F1, 0x16F8}, {0x1700, 0x1711}, {0x171F, 0x1731}, {0x1740, 0x1751}, {0x1760, 0x176C},
    {0x176E, 0x1770}, {0x1780, 0x17B3}, {0x17D7, 0x17D7}, {0x17DC, 0x17DC}, {0x1820, 0x1878},
    {0x1880, 0x1884}, {0x1887, 0x18A8}, {0x18AA, 0x18AA}, {0x18B0, 0x18F5}, {0x1900, 0x191E},
    {0x1950, 0x196D}, {0x1970, 0x1974}, {0x1980, 0x19AB}, {0x19B0, 0x19C9}, {0x1A00, 0x1A16},
    {0x1A20, 0x1A54}, {0x1AA7, 0x1AA7}, {0x1B05, 0x1B33}, {0x1B45, 0x1B4C}, {0x1B83, 0x1BA0},
    {0x1BAE, 0x1BAF}, {0x1BBA, 0x1BE5}, {0x1C00, 0x1C23}, {0x1C4D, 0x1C4F}, {0x1C5A, 0x1C7D},
    {0x1C80, 0x1C88}, {0x1C90, 0x1CBA}, {0x1CBD, 0x1CBF}, {0x1CE9, 0x1CEC}, {0x1CEE, 0x1CF3},
    {0x1CF5, 0x1CF6}, {0x1CFA, 0x1CFA}, {0x1D00, 0x1DBF}, {0x1E00, 0x1F15}, {0x1F18, 0x1F1D},
    {0x1F20, 0x1F45}, {0x1F48, 0x1F4D}, {0x1F50, 0x1F57}, {0x1F59, 0x1F59}, {0x1F5B, 0x1F5B},
    {0x1F5D, 0x1F5D}, {0x1F5F, 0x1F7D}, {0x1F80, 0x1FB4}, {0x1FB6, 0x1FBC}, {0x1FBE, 0x1FBE},
    {0x1FC2, 0x1FC4}, {0x1FC6, 0x1FCC}, {0x1FD0, 0x1FD3}, {0x1FD6, 0x1FDB}, {0x1FE0, 0x1FEC},
    {0x1FF2, 0x1FF4}, {0x1FF6, 0x1FFC}, {0x2071, 0x2071}, {0x207F, 0x207F}, {0x2090, 0x209C},
    {0x2102, 0x2102}, {0x2107, 0x2107}, {0x210A, 0x2113}, {0x2115, 0x2115}, {0x2119, 0x211D},
    {0x2124, 0x2124}, {0x2126, 0x2126}, {0x2128, 0x2128}, {0x212A, 0x212D}, {0x212F, 0x2139},
    {0x213C, 0x213F}, {0x2145, 0x2149}, {0x214E, 0x214E}, {0x2183, 0x2184}, {0x2C00, 0x2CE4},
    {0x2CEB, 0x2CEE}, {0x2CF2, 0x2CF3}, {0x2D00, 0x2D25}, {0x2D27, 0x2D27}, {0x2D2D, 0x2D2D},
    {0x2D30, 0x2D67}, {0x2D6F, 0x2D6F}, {0x2D80, 0x2D96}, {0x2DA0, 0x2DA6}, {0x2DA8, 0x2DAE},
    {0x2DB0, 0x2DB6}, {0x2DB8, 0x2DBE}, {0x2DC0, 0x2DC6}, {0x2DC8, 0x2DCE}, {0x2DD0, 0x2DD6},
    {0x2DD8, 0x2DDE}, {0x2E2F, 0x2E2F}, {0x3005, 0x3006}, {0x3031, 0x3035}, {0x303B, 0x303C},
    {0x3041, 0x3096}, {0x309D, 0x309F}, {0x30A1, 0x30FA}, {0x30FC, 0x30FF}, {0x3105, 0x312F},
    {0x3131, 0x318E}, {0x31A0, 0x31BF}, {0x31F0, 0x31FF}, {0x3400, 0x4DBF}, {0x4E00, 0xA48C},
    {0xA4D0, 0xA4FD}, {0xA500, 0xA60C}, {0xA610, 0xA61F}, {0xA62A, 0xA62B}, {0xA640, 0xA66E},
    {0xA67F, 0xA69D}, {0xA6A0, 0xA6E5}, {0xA717, 0xA71F}, {0xA722, 0xA788}, {0xA78B, 0xA7CA},
    {0xA7D0, 0xA7D1}, {0xA7D3, 0xA7D3}, {0xA7D5, 0xA7D9}, {0xA7F2, 0xA801}, {0xA803, 0xA805},
    {0xA807, 0xA80A}, {0xA80C, 0xA822}, {0xA840, 0xA873}, {0xA882, 0xA8B3}, {0xA8F2, 0xA8F7},
    {0xA8FB, 0xA8FB}, {0xA8FD, 0xA8FE}, {0xA90A, 0xA925}, {0xA930, 0xA946}, {0xA960, 0xA97C},
    {0xA984, 0xA9B2}, {0xA9CF, 0xA9CF}, {0xA9E0, 0xA9E4}, {0xA9E6, 0xA9EF}, {0xA9FA, 0xA9FE},
    {0xAA00, 0xAA28}, {0xAA40, 0xAA42}, {0xAA44, 0xAA4B}, {0xAA60, 0xAA76}, {0xAA7A, 0xAA7A},
    {0xAA7E, 0xAAAF}, {0xAAB1, 0xAAB1}, {0xAAB5, 0xAAB6}, {0xAAB9, 0xAABD}, {0xAAC0, 0xAAC0},
    {0xAAC2, 0xAAC2}, {0xAADB, 0xAADD}, {0xAAE0, 0xAAEA}, {0xAAF2, 0xAAF4}, {0xAB01, 0xAB06},
    {0xAB09, 0xAB0E}, {0xAB11, 0xAB16}, {0xAB20, 0xAB26}, {0xAB28, 0xAB2E}, {0xAB30, 0xAB5A},
    {0xAB5C, 0xAB69}, {0xAB70, 0xABE2}, {0xAC00, 0xD7A3}, {0xD7B0, 0xD7C6}, {0xD7CB, 0xD7FB},
    {0xF900, 0xFA6D}, {0xFA70, 0xFAD9}, {0xFB00, 0xFB06}, {0xFB13, 0xFB17}, {0xFB1D, 0xFB1D},
    {0xFB1F, 0xFB28}, {0xFB2A, 0xFB36}, {0xFB38, 0xFB3C}, {0xFB3E, 0xFB3E}, {0xFB40, 0xFB41},
    {0xFB43, 0xFB44}, {0xFB46, 0xFBB1}, {0xFBD3, 0xFD3D}, {0xFD50, 0xFD8F}, {0xFD92, 0xFDC7},
    {0xFDF0, 0xFDFB}, {0xFE70, 0xFE74}, {0xFE76, 0xFEFC}, {0xFF21, 0xFF3A}, {0xFF41, 0xFF5A},
    {0xFF66, 0xFFBE}, {0xFFC2, 0xFFC7}, {0xFFCA, 0xFFCF}, {0xFFD2, 0xFFD7}, {0xFFDA, 0xFFDC},
};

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
  if (name.size() == 4 && name.substr(0, 3) == "Key" && name[3] >= 'A' && name[3] <= 'Z') {
    return WinKey{static_cast<uint16_t>(name[3]), false};
  }
  if (name.size() == 6 && name.substr(0, 5) == "Digit" && name[5] >= '0' && name[5] <= '9') {
    return WinKey{static_cast<uint16_t>(name[5]), false};
  }
  if (name.size() == 7 && name.substr(0, 6) == "Numpad" && name[6] >= '0' && name[6] <= '9') {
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
