#include "base/path.h"

#include "base/utf8.h"

namespace base {
namespace {

bool isSeparator(char c, PathStyle style) { return c == '/' || (style == PathStyle::kWindows && c == '\\'); }

char separator(PathStyle style) { return style == PathStyle::kWindows ? '\\' : '/'; }

bool isAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The volume as it is written out: "\\server\share" whichever separators
// it was given with.
std::string volumeText(std::string_view volume) {
  std::string out(volume);
  for (char& c : out)
    if (c == '/') c = '\\';
  return out;
}

// Upper case for comparison: ASCII and Latin-1 letters (U+00E0-U+00FE but
// U+00F7); other characters compare as they are.
std::u32string foldForCompare(std::string_view s) {
  std::u32string out;
  for (size_t pos = 0; pos < s.size();) {
    char32_t c = decodeRune(s, pos);
    if ((c >= U'a' && c <= U'z') || (c >= 0xE0 && c <= 0xFE && c != 0xF7)) c -= 0x20;
    out.push_back(c);
  }
  return out;
}

}  // namespace

size_t volumeLength(std::string_view p, PathStyle style) {
  if (style != PathStyle::kWindows || p.size() < 2) return 0;
  if (p[1] == ':' && isAsciiLetter(p[0])) return 2;
  auto sep = [](char c) { return isSeparator(c, PathStyle::kWindows); };
  // Two separators, then a server name that starts like no device prefix.
  if (p.size() < 5 || !sep(p[0]) || !sep(p[1]) || sep(p[2]) || p[2] == '.' || p[2] == '?') return 0;
  size_t n = 3;
  while (n < p.size() && !sep(p[n])) ++n;  // the server
  if (n + 1 >= p.size() || sep(p[n + 1])) return 0;
  for (++n; n < p.size() && !sep(p[n]);) ++n;  // the share
  return n;
}

std::string clean(std::string_view original, PathStyle style) {
  const char sep = separator(style);
  const auto isSep = [style](char c) { return isSeparator(c, style); };
  const size_t vol = volumeLength(original, style);
  const std::string volume = volumeText(original.substr(0, vol));
  const std::string_view path = original.substr(vol);
  if (path.empty()) return vol > 2 ? volume : volume + ".";  // a bare share stays as it is
  const bool rooted = isSep(path[0]);
  std::string out;
  size_t dotdot = 0;  // out[:dotdot] cannot be backed out of
  if (rooted) {
    out.push_back(sep);
    dotdot = 1;
  }
  const size_t n = path.size();
  size_t r = rooted ? 1 : 0;
  while (r < n) {
    if (isSep(path[r])) {
      ++r;
    } else if (path[r] == '.' && (r + 1 == n || isSep(path[r + 1]))) {
      ++r;
    } else if (path[r] == '.' && path[r + 1] == '.' && (r + 2 == n || isSep(path[r + 2]))) {
      r += 2;
      if (out.size() > dotdot) {
        size_t w = out.size() - 1;
        while (w > dotdot && !isSep(out[w])) --w;
        out.resize(w);
      } else if (!rooted) {
        if (!out.empty()) out.push_back(sep);
        out += "..";
        dotdot = out.size();
      }
    } else {
      if ((rooted && out.size() != 1) || (!rooted && !out.empty())) out.push_back(sep);
      for (; r < n && !isSep(path[r]); ++r) out.push_back(path[r]);
    }
  }
  if (out.empty()) out = ".";
  // A relative Windows path whose first element holds a colon would read
  // as a drive once written alone ("a\..\C:\x" is not "C:\x"): ".\" keeps
  // it relative.
  if (style == PathStyle::kWindows && vol == 0 && !rooted && out.substr(0, out.find(sep)).find(':') != std::string::npos)
    out.insert(0, ".\\");
  return volume + out;
}

std::string dirOf(std::string_view path, PathStyle style) {
  const size_t vol = volumeLength(path, style);
  size_t i = path.size();
  while (i > vol && !isSeparator(path[i - 1], style)) --i;
  const std::string dir = clean(path.substr(vol, i - vol), style);
  if (dir == "." && vol > 2) return volumeText(path.substr(0, vol));
  return volumeText(path.substr(0, vol)) + dir;
}

std::string baseOf(std::string_view path, PathStyle style) {
  if (path.empty()) return ".";
  while (!path.empty() && isSeparator(path.back(), style)) path.remove_suffix(1);
  if (path.empty()) return std::string(1, separator(style));
  path.remove_prefix(volumeLength(path, style));
  size_t i = path.size();
  while (i > 0 && !isSeparator(path[i - 1], style)) --i;
  path.remove_prefix(i);
  if (path.empty()) return std::string(1, separator(style));
  return std::string(path);
}

std::string join(std::string_view dir, std::string_view name, PathStyle style) {
  if (dir.empty()) return clean(name, style);
  std::string joined(dir);
  joined += separator(style);
  joined += name;
  return clean(joined, style);
}

bool sameWindowsPath(std::string_view a, std::string_view b) {
  return foldForCompare(clean(a, PathStyle::kWindows)) == foldForCompare(clean(b, PathStyle::kWindows));
}

}  // namespace base
