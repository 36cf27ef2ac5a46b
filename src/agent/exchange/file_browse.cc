// Browsing the supported computer's folders and sending files to the
// technician, paced by the viewer's acknowledgements.

#include "agent/exchange/file_browse.h"

#include <algorithm>
#include <memory>

#include "agent/agent.h"
#include "agent/exchange/file_receive.h"
#include "agent/exchange/unicode_props.h"
#include "base/ascii.h"
#include "base/path.h"
#include "base/time.h"
#include "base/utf8.h"
#include "platform/file_system.h"
#include "platform/paths.h"
#include "wire/json.h"

namespace agent {
namespace {

constexpr char kErrFolder[] = "não foi possível abrir a pasta";
constexpr char kErrBusy[] = "Já há um arquivo sendo baixado.";
constexpr char kErrOpen[] = "Não foi possível abrir o arquivo.";
constexpr char kErrNotRegular[] = "Não é um arquivo comum.";
constexpr char kErrTooLarge[] = "Arquivo grande demais (limite de 4 GB).";
constexpr char kErrStalled[] = "O computador de quem controla parou de responder.";
constexpr char kErrRead[] = "Falha ao ler o arquivo.";

std::u32string lowerName(std::string_view s) {
  std::u32string out;
  for (size_t pos = 0; pos < s.size();) out.push_back(toLower(base::decodeRune(s, pos)));
  return out;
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
    if (base::equalFoldAscii(e.name, "desktop.ini") || base::equalFoldAscii(e.name, "thumbs.db")) continue;
    if (!e.infoOk || e.kind == platform::FolderEntry::Kind::kOther) continue;
    FsEntry f;
    f.Name = e.name;
    f.Path = base::join(folder, e.name, platform::kPathStyle);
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
  Status send(const wire::Message& m) { return a.sendSealedJsonFor(viewer, m, out->cancel.get()); }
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
  begin.Name = base::baseOf(requested, platform::kPathStyle);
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
  if (platform::kPathStyle == base::PathStyle::kWindows) {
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
    const std::string folder = base::clean(text, platform::kPathStyle);
    Result<std::vector<FsEntry>> read = folderEntries(*os.files, folder);
    if (!read.ok()) return errorReply(text);
    entries = std::move(*read);
    parent = base::dirOf(folder, platform::kPathStyle);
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
      (void)sendSealedJson(busy);  // the running download goes on
      return;
    }
    Sender sender{*this, viewerRef, out};
    const std::string path = base::clean(m.Text, platform::kPathStyle);
    const bool started = downloadTasks.start([sender, path, requested = m.Text, this] {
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
