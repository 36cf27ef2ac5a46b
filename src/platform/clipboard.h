#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace platform {

// How much clipboard text crosses in either direction: 2^18 units. Reads
// take at most this many UTF-16 units; the agent drops texts from the viewer
// of more code points than this.
inline constexpr size_t kClipboardLimit = 262144;

// The plain-text clipboard of the interactive desktop: CF_UNICODETEXT on
// Windows, the CLIPBOARD selection (UTF8_STRING and the other names of
// text) on X11.
//
// Calls may block for a short while when another program holds the
// clipboard (about 200 ms on Windows, up to about a second for a slow X
// selection owner), so never call them under the agent's mutex. One thread
// at a time: the agent's clipboard task is the only user.
class Clipboard {
 public:
  virtual ~Clipboard() = default;

  // A number that changes whenever the clipboard content changes, whatever
  // the content is (text, image, files), including changes made by write.
  virtual uint32_t sequence() = 0;

  // The text on the clipboard: at most kClipboardLimit UTF-16 units, ending
  // at the first NUL. Unpaired surrogates and invalid bytes become U+FFFD.
  // nullopt when the clipboard holds no text or cannot be read now.
  virtual std::optional<std::string> read() = 0;

  // Replaces the clipboard content with the text. When it returns success,
  // sequence() already reflects this change, so a caller that remembers the
  // number right after the write never takes the text for a new one.
  virtual Status write(std::string_view utf8) = 0;
};

// The clipboard of this platform. It never fails to build: a desktop that
// cannot be reached makes read find nothing and write fail.
std::unique_ptr<Clipboard> makeClipboard();

// UTF-16 clipboard units as the agent reads them: cut at the first NUL and
// at kClipboardLimit units, then decoded (an unpaired surrogate, also one
// left by the cut, becomes U+FFFD).
std::string clipboardText(std::u16string_view units);

// The same rule for a UTF-8 text (X selections carry UTF-8).
std::string clipboardTextFromUtf8(std::string_view utf8);

}  // namespace platform
