#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

// The panel page's files, carried inside the program. The build turns
// every file under web/ into one entry of embedded::web() (generated).
namespace embedded {
struct File { std::string_view path; const unsigned char* data; size_t size; };
const std::vector<File>& web();
}  // namespace embedded

namespace agent {

// One static route of the panel: the URL path, the embedded file it serves
// and the headers that go with it. An empty cacheControl sends no
// Cache-Control header at all.
struct PanelFile {
  std::string_view urlPath;
  std::string_view file;  // path below web/
  std::string_view contentType;
  std::string_view cacheControl;
};

// The fixed table of static routes, in route order ("/" first).
const std::vector<PanelFile>& panelFiles();
// The static route for exactly this URL path, or nullptr.
const PanelFile* findPanelFile(std::string_view urlPath);
// The bytes of an embedded file (path below web/), or nullopt when this
// build does not carry it.
std::optional<std::string_view> embeddedWebFile(std::string_view file);

}  // namespace agent
