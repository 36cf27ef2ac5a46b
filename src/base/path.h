#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Path text taken apart and put together by rule, without touching any file
// system. Every function takes the style it reads, so that both builds test
// both styles; the platform layer names its own (platform::kPathStyle).
namespace base {

enum class PathStyle {
  kWindows,  // "\" and "/" both separate and are written "\"; "C:" and "\\server\share" volumes
  kPosix,    // only "/" separates; "\" is a character of a name
};

// Length of the volume at the front of a Windows path: 2 for a drive ("C:"),
// the whole of "\\server\share" for a share. 0 for everything else, the
// device prefixes "\\?\" and "\\.\" included (they read as a rooted path
// whose first element is "?" or "."), and always 0 in the POSIX style.
size_t volumeLength(std::string_view path, PathStyle style);

// The shortest lexically equal path: separators collapsed into one, "."
// elements dropped, each ".." taken back with the element before it (above
// the root: dropped), the volume kept; "" becomes ".". Windows paths come
// out with "\" only.
std::string clean(std::string_view path, PathStyle style);

// All but the last element, cleaned ("C:\Users" -> "C:\", "/home" -> "/",
// "name" -> ".").
std::string dirOf(std::string_view path, PathStyle style);

// The last element, trailing separators ignored ("" -> ".", "/" -> "/",
// "C:\" -> "\").
std::string baseOf(std::string_view path, PathStyle style);

// dir, one separator and name, cleaned; name alone, cleaned, when dir is "".
std::string join(std::string_view dir, std::string_view name, PathStyle style);

// True when two Windows paths are equal once cleaned, without regard to the
// case of ASCII and Latin-1 letters (U+00E0 to U+00FE but U+00F7); other
// characters compare as they are.
bool sameWindowsPath(std::string_view a, std::string_view b);

}  // namespace base
