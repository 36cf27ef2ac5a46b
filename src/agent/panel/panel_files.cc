#include "agent/panel/panel_files.h"

namespace agent {

// The page is never cached, so a new version of the program shows its own
// page at once; the typeface changes with no release, so it may be kept a
// day. The font's licence text is carried but has no route.
const std::vector<PanelFile>& panelFiles() {
  static const std::vector<PanelFile> files = {
      {"/", "index.html", "text/html; charset=utf-8", "no-store"},
      {"/style.css", "style.css", "text/css", ""},
      {"/fonts/Inter.woff2", "fonts/Inter.woff2", "font/woff2", "public, max-age=86400"},
      {"/icon.png", "icon.png", "image/png", "no-cache"},
      {"/i18n.js", "i18n.js", "text/javascript", ""},
      {"/app.js", "app.js", "text/javascript", ""},
  };
  return files;
}

const PanelFile* findPanelFile(std::string_view urlPath) {
  for (const PanelFile& f : panelFiles()) {
    if (f.urlPath == urlPath) return &f;
  }
  return nullptr;
}

std::optional<std::string_view> embeddedWebFile(std::string_view file) {
  for (const embedded::File& f : embedded::web()) {
    if (f.path == file) return std::string_view(reinterpret_cast<const char*>(f.data), f.size);
  }
  return std::nullopt;
}

}  // namespace agent
