// Browsing the supported computer's folders and sending files to the
// technician, paced by the viewer's acknowledgements.

#include "agent/exchange/file_browse.h"

#include <algorithm>
#include <memory>

#include "agent/agent.h"
#include "agent/exchange/file_receive.h"
#include "agent/exchange/unicode_props.h"
#include "base/time.h"
#include "base/utf8.h"
#include "platform/file_system.h"
#include "platform/paths.h"
#include "wire/json.h"

namespace agent {
namespace {

#ifdef _WIN32
constexpr bool kWindowsPaths = true;
constexpr char kSeparator = '\\';
#else
constexpr bool kWindowsPaths = false;
constexpr char kSeparator = '/';
#endif

constexpr char kErrFolder[] = "não foi possível abrir a pasta";
constexpr char kErrBusy[] = "Já há um arquivo sendo baixado.";
constexpr char kErrOpen[] = "Não foi possível abrir o arquivo.";
constexpr char kErrNotRegular[] = "Não é um arquivo comum.";
constexpr char kErrTooLarge[] = "Arquivo grande demais (limite de 4 GB).";
constexpr char kErrStalled[] = "O computador de quem controla parou de responder.";
constexpr char kErrRead[] = "Falha ao ler o arquivo.";

bool isSeparator(char c) { return c == '/' || (kWindowsPaths && c == '\\'); }

bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Length of a Windows drive ("C:") or UNC ("\\host\share") prefix; 0 elsewhere.
size_t volumeLength(std::string_view p) {
  if (!kWindowsPaths || p.size() < 2) return 0;
  if (p[1] == ':' && isLetter(p[0])) return 2;
  if (p.size() >= 5 && isSeparator(p[0]) && isSeparator(p[1]) && !isSeparator(p[2]) && p[2] != '.') {
    size_t n = 3;
    while (n < p.size() && !isSeparator(p[n])) ++n;  // host
    if (n + 1 < p.size()) {
      const size_t share = ++n;
      while (n < p.size() && !isSeparator(p[n])) ++n;
      if (n > share) return n;
    }
  }
  return 0;
}

std::string withSeparators(std::string s) {
  if (kWindowsPaths) std::replace(s.begin(), s.end(), '/', '\\');
  return s;
}

bool equalsAsciiFold(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
           return lower(x) == lower(y);
         });
}

std::u32string lowerName(std::string_view s) {
  std::u32string out;
  for (size_t pos = 0; pos < s.size();) out.push_back(toLower(base::decodeRune(s, pos)));
  return out;
}

std::string joinClean(const std::string& dir, const std::string& name) {
  return cleanPath(dir + kSeparator + name);
}

FsEntry startingPoint(std::string name, std::string path) {
  FsEntry e;
  e.Name = std::move(name);
  e.Path = std::move(path);
  e.Dir = true;
  e.Mod = base::kZeroSystemTime;
  return e;
}

std::string errorReply(const std::string& text) {
  wire::ObjectWriter w;
  w.text("action", "error");
  w.text("error", kErrFolder);
  w.text("path", text);
  w.text("type", "fs");
  return w.finish();
}

// The folder's entries as the technician sees them: hidden and system
// clutter left out, links and devices skipped, the first kListingMax names
// taken, then folders first and by lower-case name.
Result<std::vector<FsEntry>> folderEntries(platform::FileSystem& files, const std::string& folder) {
  Result<std::vector<platform::FolderEntry>> read = files.readFolder(folder);
  if (!read.ok()) return read.error();
  std::vector<FsEntry> out;
  for (const platform::FolderEntry& e : *read) {
    if (out.size() >= kListingMax) break;
    if (e.name.empty() || e.name[0] == '.') continue;
    if (equalsAsciiFold(e.name, "desktop.ini") || equalsAsciiFold(e.name, "thumbs.db")) continue;
    if (!e.infoOk || e.kind == platform::FolderEntry::Kind::kOther) continue;
    FsEntry f;
    f.Name = e.name;
    f.Path = joinClean(folder, e.name);
    f.Dir = e.kind == platform::FolderEntry::Kind::kFolder;
    f.Size = f.Dir ? 0 : e.size;
    f.Mod = e.mod;
    out.push_back(std::move(f));
  }
  std::stable_sort(out.begin(), out.end(), [](const FsEntry& a, const FsEntry& b) {
    if (a.Dir != b.Dir) return a.Dir;
    return lowerName(a.Name) < lowerName(b.Name);
  });
  return out;
}

Status fsReply(Agent& a, const std::string& json) { return a.sendSealed(SealedKind::kControl, json); }

wire::Message downloadMessage(const char* action) {
  wire::Message m;
  m.Type = "download";
  m.Action = action;
  return m;
}

// The sending task's side of one download: the viewer it belongs to and
// its slot entry. Every message goes through the checked send, so nothing
// follows a cancel, a new viewer or a replaced connection.
struct Sender {
  Agent& a;
  ViewerRef viewer;
  std::shared_ptr<Outgoing> out;

  Status send(SealedKind kind, std::string_view payload) {
    return a.sendSealedFor(viewer, kind, payload, out->cancel.get());
  }
  Status send(const wire::Message& m) { return a.sendSealedJSONFor(viewer, m, out->cancel.get()); }
  // Empties the slot if it still holds this download (a newer one is left
  // alone).
  void release() {
    std::lock_guard lock(a.mu);
    if (a.peer.out == out) a.peer.out.reset();
  }
  // The slot first, so that the viewer may ask for the next file as soon
  // as this message reaches it.
  void finish(const wire::Message& m) {
    release();
    (void)send(m);
  }
  void fail(const char* text) {
    wire::Message m = downloadMessage("error");
    m.Error = text;
    finish(m);
  }
  bool cancelled(const base::Signal& closing) const { return out->cancel->closed() || closing.closed(); }
};

// The sending task of one download. A cancel is seen before every read and,
// through the checked send, right before every write; a failed send ends
// it silently (the viewer or the connection is gone) and frees the slot.
void sendFile(Sender s, base::SignalPtr closing, std::string path, std::string requested) {
  Agent& a = s.a;
  Result<std::unique_ptr<platform::FileReader>> opened = a.os.files->openForReading(path);
  if (!opened.ok()) return s.fail(kErrOpen);
  platform::FileReader& file = **opened;
  Result<platform::FileInfo> info = file.info();
  if (!info.ok() || !info->regular) return s.fail(kErrNotRegular);
  if (info->size > kDownloadMax) return s.fail(kErrTooLarge);

  wire::Message begin = downloadMessage("begin");
  begin.Name = baseOf(requested);
  begin.Size = info->size;
  if (!s.send(begin).ok()) return s.release();

  int64_t sent = 0, acked = 0;
  std::string buf(kDownloadFrame, '\0');
  for (;;) {
    while (sent - acked >= kDownloadWindow) {
      const base::TimePoint deadline = base::Clock::now() + a.timings.downloadStall;
      std::optional<int64_t> ack = s.out->acked.receive({s.out->cancel.get(), closing.get()}, deadline);
      // A cancel wins over an acknowledgement that was already queued.
      if (s.cancelled(*closing)) return s.release();
      if (!ack) return s.fail(kErrStalled);
      acked = *ack;  // the viewer's running total, taken as it is
    }
    if (s.cancelled(*closing)) return s.release();
    Result<size_t> n = file.read(buf.data(), buf.size());
    if (!n.ok()) return s.fail(kErrRead);
    if (*n == 0) {
      wire::Message end = downloadMessage("end");
      end.Size = sent;
      return s.finish(end);
    }
    if (!s.send(SealedKind::kFileData, std::string_view(buf.data(), *n)).ok()) return s.release();
    sent += static_cast<int64_t>(*n);
  }
}

}  // namespace

std::string fsEntryJson(const FsEntry& e) {
  wire::ObjectWriter w;
  w.text("name", e.Name);
  w.text("path", e.Path);
  w.boolean("dir", e.Dir);
  w.int64("size", e.Size, wire::Empty::kOmit);
  w.text("mod", base::rfc3339(e.Mod));
  return w.finish();
}

std::string cleanPath(std::string_view original) {
  const size_t vol = volumeLength(original);
  std::string_view path = original.substr(vol);
  if (path.empty()) {
    if (vol > 2) return withSeparators(std::string(original));  // a bare UNC share
    return std::string(original) + ".";
  }
  const bool rooted = isSeparator(path[0]);
  std::string out;
  size_t dotdot = 0;  // out[:dotdot] cannot be backed out of
  if (rooted) {
    out.push_back(kSeparator);
    dotdot = 1;
  }
  const size_t n = path.size();
  size_t r = rooted ? 1 : 0;
  while (r < n) {
    if (isSeparator(path[r])) {
      ++r;
    } else if (path[r] == '.' && (r + 1 == n || isSeparator(path[r + 1]))) {
      ++r;
    } else if (path[r] == '.' && path[r + 1] == '.' && (r + 2 == n || isSeparator(path[r + 2]))) {
      r += 2;
      if (out.size() > dotdot) {
        size_t w = out.size() - 1;
        while (w > dotdot && !isSeparator(out[w])) --w;
        out.resize(w);
      } else if (!rooted) {
        if (!out.empty()) out.push_back(kSeparator);
        out += "..";
        dotdot = out.size();
      }
    } else {
      if ((rooted && out.size() != 1) || (!rooted && !out.empty())) out.push_back(kSeparator);
      for (; r < n && !isSeparator(path[r]); ++r) out.push_back(path[r]);
    }
  }
  if (out.empty()) out = ".";
  return withSeparators(std::string(original.substr(0, vol)) + out);
}

std::string dirOf(std::string_view path) {
  const size_t vol = volumeLength(path);
  size_t i = path.size();
  while (i > vol && !isSeparator(path[i - 1])) --i;
  const std::string dir = cleanPath(path.substr(vol, i - vol));
  if (dir == "." && vol > 2) return std::string(path.substr(0, vol));
  return std::string(path.substr(0, vol)) + dir;
}

std::string baseOf(std::string_view path) {
  if (path.empty()) return ".";
  while (!path.empty() && isSeparator(path.back())) path.remove_suffix(1);
  if (path.empty()) return std::string(1, kSeparator);
  path.remove_prefix(volumeLength(path));
  size_t i = path.size();
  while (i > 0 && !isSeparator(path[i - 1])) --i;
  path.remove_prefix(i);
  if (path.empty()) return std::string(1, kSeparator);
  return std::string(path);
}

std::vector<FsEntry> startingPoints(platform::FileSystem& files, const Result<std::string>& home) {
  std::vector<FsEntry> out;
  if (home.ok()) {
    const std::pair<const char*, std::string> folders[] = {
        {"Área de Trabalho", platform::joinPath(*home, "Desktop")},
        {"Documentos", platform::joinPath(*home, "Documents")},
        {"Downloads", platform::joinPath(*home, "Downloads")},
        {"Pasta do usuário", *home},
    };
    for (const auto& [label, path] : folders)
      if (files.isFolder(path)) out.push_back(startingPoint(label, path));
  }
  if (kWindowsPaths) {
    for (char d = 'C'; d <= 'Z'; ++d) {
      const std::string root = std::string(1, d) + ":\\";
      if (files.isFolder(root)) out.push_back(startingPoint(std::string("Disco ") + d + ":", root));
    }
  } else if (files.isFolder("/")) {
    out.push_back(startingPoint("Disco /", "/"));
  }
  return out;
}

std::string listingReply(const platform::Facilities& os, const std::string& text) {
  std::vector<FsEntry> entries;
  std::string parent;
  if (text.empty()) {
    entries = startingPoints(*os.files, defaultHomeDir(*os.env));
  } else {
    const std::string folder = cleanPath(text);
    Result<std::vector<FsEntry>> read = folderEntries(*os.files, folder);
    if (!read.ok()) return errorReply(text);
    entries = std::move(*read);
    parent = dirOf(folder);
    // At the top the viewer goes back to the starting points.
    if (parent == text || parent == ".") parent.clear();
  }
  std::string list = "[";
  for (size_t i = 0; i < entries.size(); ++i) {
    if (i > 0) list += ',';
    list += fsEntryJson(entries[i]);
  }
  list += ']';
  // Keys in alphabetical order, as viewers have always received them.
  wire::ObjectWriter w;
  w.text("action", "list");
  w.raw("entries", list);
  if (!text.empty()) w.text("parent", parent);
  w.text("path", text);
  w.text("type", "fs");
  return w.finish();
}

void Agent::dropDownloadLocked() {
  if (!peer.out) return;
  peer.out->cancel->close();
  peer.out.reset();
}

void Agent::fsControl(const wire::Message& m) {
  if (m.Type == "fs") {
    if (m.Action == "list") (void)fsReply(*this, listingReply(os, m.Text));
    return;
  }
  if (m.Type != "download") return;
  if (m.Action == "get") {
    std::shared_ptr<Outgoing> out;
    ViewerRef viewerRef;  // the download is this viewer's alone
    {
      std::lock_guard lock(mu);
      if (!peer.out) {
        out = std::make_shared<Outgoing>();
        peer.out = out;
        viewerRef = ViewerRef{peer.gen, peer.channel};
      }
    }
    if (!out) {
      wire::Message busy = downloadMessage("error");
      busy.Error = kErrBusy;
      (void)sendSealedJSON(busy);  // the running download goes on
      return;
    }
    Sender sender{*this, viewerRef, out};
    const bool started = downloadTasks.start([sender, path = cleanPath(m.Text), requested = m.Text, this] {
      sendFile(sender, downloadTasks.closing(), path, requested);
    });
    if (!started) sender.release();  // the record is going away
  } else if (m.Action == "ack") {
    std::shared_ptr<Outgoing> out;
    {
      std::lock_guard lock(mu);
      out = peer.out;
    }
    if (out) (void)out->acked.offer(m.Size);  // full: dropped
  } else if (m.Action == "cancel") {
    std::lock_guard lock(mu);
    dropDownloadLocked();
  }
}

}  // namespace agent
