// Files from the technician: announced, streamed in kind-3 frames into a
// partial file, acknowledged frame by frame, and renamed when complete.

#include "agent/exchange/file_receive.h"

#include <array>
#include <utility>

#include "agent/agent.h"
#include "agent/exchange/unicode_props.h"
#include "base/ascii.h"
#include "base/path.h"
#include "base/utf8.h"
#include "platform/environment.h"
#include "platform/file_system.h"
#include "platform/paths.h"

namespace agent {
namespace {

constexpr size_t kNameMax = 120;     // code points of a stored name
constexpr size_t kExtensionMax = 16; // code points of an extension kept when cutting, dot included
// A name search that cannot test names (an unreadable folder) gives up
// after this many failed tests.
constexpr int kUnknownNamesMax = 100;
// Final names tried for one complete file when others keep taking them.
constexpr int kFinalNamesMax = 10;

constexpr char kErrBusy[] = "Já há um arquivo sendo recebido.";
constexpr char kErrTooLarge[] = "Arquivo grande demais (limite de 4 GB).";
constexpr char kErrFolder[] = "Não foi possível criar a pasta de recebidos.";
constexpr char kErrCreate[] = "Não foi possível gravar o arquivo.";
constexpr char kErrOversize[] = "O arquivo veio maior que o anunciado e foi descartado.";
constexpr char kErrWrite[] = "Falta espaço ou permissão para gravar o arquivo.";
constexpr char kErrIncomplete[] = "O arquivo chegou incompleto e foi descartado.";

std::u32string decode(std::string_view s) {
  std::u32string out;
  for (size_t pos = 0; pos < s.size();) out.push_back(base::decodeRune(s, pos));
  return out;
}

std::string encode(std::u32string_view s) {
  std::string out;
  for (char32_t c : s) base::appendUtf8(out, c);
  return out;
}

bool refusedChar(char32_t c) {
  if (c < 0x20 || c == 0x7F) return true;
  switch (c) {
    case U'<': case U'>': case U':': case U'"': case U'/': case U'\\': case U'|': case U'?': case U'*':
      return true;
    default:
      return !isPrintable(c);
  }
}

// The extension: from the last "." on; empty without one.
std::u32string_view extensionOf(std::u32string_view name) {
  const size_t dot = name.rfind(U'.');
  return dot == std::u32string_view::npos ? std::u32string_view{} : name.substr(dot);
}

}  // namespace

bool isReservedName(std::string_view upperStem) {
  static const std::array<std::string, 30> kNames = [] {
    std::array<std::string, 30> n;
    size_t i = 0;
    for (const char* s : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"}) n[i++] = s;
    for (const char* port : {"COM", "LPT"}) {
      for (char d = '1'; d <= '9'; ++d) n[i++] = std::string(port) + d;
      // Windows maps the superscript digits to ports as well.
      for (const char* sup : {"\u00B9", "\u00B2", "\u00B3"}) n[i++] = std::string(port) + sup;
    }
    return n;
  }();
  for (const std::string& n : kNames)
    if (n == upperStem) return true;
  return false;
}

std::string safeFileName(std::string_view announced) {
  // The last path element; slash and backslash both separate.
  std::string raw(announced);
  for (char& c : raw)
    if (c == '\\') c = '/';
  while (!raw.empty() && raw.back() == '/') raw.pop_back();
  if (const size_t slash = raw.rfind('/'); slash != std::string::npos) raw.erase(0, slash + 1);
  if (raw == ".") raw.clear();

  std::u32string name = decode(raw);
  for (char32_t& c : name)
    if (refusedChar(c)) c = U'_';

  // Windows drops trailing dots and spaces itself; leading dots hide files.
  name = decode(base::trimSpace(encode(name)));
  while (!name.empty() && (name.back() == U'.' || name.back() == U' ')) name.pop_back();
  const size_t lead = name.find_first_not_of(U'.');
  name.erase(0, lead == std::u32string::npos ? name.size() : lead);

  if (name.size() > kNameMax) {
    std::u32string_view ext = extensionOf(name);
    if (ext.size() > kExtensionMax) ext = {};
    name = name.substr(0, kNameMax - ext.size()) + std::u32string(ext);
    // The cut may end on a dot or a space, which Windows would drop from
    // the stored name while the viewer and the panel are told this one.
    while (!name.empty() && (name.back() == U'.' || name.back() == U' ')) name.pop_back();
  }

  const std::u32string ext(extensionOf(name));
  const std::u32string_view stem = std::u32string_view(name).substr(0, name.size() - ext.size());
  // Windows opens a device when the part before the first dot, without
  // trailing spaces, names one ("nul.tar.gz", "con .txt"), not only when
  // the whole stem does.
  std::u32string first(std::u32string_view(name).substr(0, name.find(U'.')));
  while (!first.empty() && first.back() == U' ') first.pop_back();
  if (name.empty() || isReservedName(base::upperAscii(encode(stem))) ||
      isReservedName(base::upperAscii(encode(first))))
    return "arquivo" + encode(ext);
  return encode(name);
}

Result<std::string> uniquePath(platform::FileSystem& files, const std::string& dir, const std::string& name) {
  const size_t dot = name.rfind('.');
  const std::string stem = dot == std::string::npos ? name : name.substr(0, dot);
  const std::string ext = dot == std::string::npos ? "" : name.substr(dot);
  int unknown = 0;
  for (int n = 1;; ++n) {
    const std::string candidate = n == 1 ? name : stem + " (" + std::to_string(n) + ")" + ext;
    const std::string path = platform::joinPath(dir, candidate);
    const platform::PathState a = files.pathState(path);
    const platform::PathState b = files.pathState(path + ".part");
    if (a == platform::PathState::kAbsent && b == platform::PathState::kAbsent) return path;
    if ((a == platform::PathState::kUnknown || b == platform::PathState::kUnknown) && ++unknown >= kUnknownNamesMax)
      return Error(kErrCreate);
  }
}

Result<std::string> defaultHomeDir(platform::Environment& env) {
#ifdef _WIN32
  const std::string home = env.get("USERPROFILE");
#else
  const std::string home = env.get("HOME");
#endif
  if (home.empty()) return Error("pasta do usuário desconhecida");
  return home;
}

Result<std::string> defaultReceiveDir(platform::Environment& env) {
  Result<std::string> home = defaultHomeDir(env);
  if (!home.ok()) return home.error();
  return platform::joinPath(platform::joinPath(*home, "Downloads"), "Lumesdale");
}

namespace {

void fileReply(Agent& a, wire::Message m) {
  m.Type = "file";
  (void)a.sendSealedJson(m);  // a lost reply is not retried
}

void fileError(Agent& a, const char* text) {
  wire::Message m;
  m.Action = "error";
  m.Error = text;
  fileReply(a, std::move(m));
}

// Gives the complete partial file its final name. A file of that name
// that appeared during the transfer is left alone and this one takes the
// next free name, searched from the same safe name as at the announcement.
bool storeComplete(platform::FileSystem& files, IncomingFile& file) {
  for (int i = 0; i < kFinalNamesMax; ++i) {
    if (files.renameNoReplace(file.tmp, file.final).ok()) return true;
    // Only a name taken meanwhile is worth another one.
    if (files.pathState(file.final) == platform::PathState::kAbsent) return false;
    Result<std::string> next = uniquePath(files, base::dirOf(file.final, platform::kPathStyle), file.name);
    if (!next.ok()) return false;
    file.final = *next;
  }
  return false;
}

}  // namespace

IncomingFile::~IncomingFile() {
  if (!dropped || !f) return;
  // Closed first: Windows does not delete a file that is still open.
  (void)f->close();
  (void)files->removeFile(tmp);
}

std::shared_ptr<IncomingFile> Agent::dropFileLocked() {
  std::shared_ptr<IncomingFile> f = std::exchange(peer.file, nullptr);
  if (f) f->dropped = true;
  return f;
}

void Agent::fileControl(const wire::Message& m) {
  if (m.Action == "begin") {
    uint64_t gen;
    bool busy;
    {
      std::lock_guard lock(mu);
      busy = peer.file != nullptr;
      gen = peer.gen;
    }
    if (busy) return fileError(*this, kErrBusy);  // the file in progress goes on
    // Negative sizes read as huge ones and are refused with them.
    if (static_cast<uint64_t>(m.Size) > kFileSizeMax) return fileError(*this, kErrTooLarge);
    Result<std::string> dir = defaultReceiveDir(*os.env);
    if (!dir.ok() || !os.files->createPrivateDirs(*dir).ok()) return fileError(*this, kErrFolder);
    const std::string name = safeFileName(m.Name);
    Result<std::string> path = uniquePath(*os.files, *dir, name);
    if (!path.ok()) return fileError(*this, kErrCreate);
    auto file = std::make_shared<IncomingFile>();
    file->files = os.files.get();
    file->name = name;
    file->final = *path;
    file->tmp = *path + ".part";
    file->size = m.Size;
    Result<std::unique_ptr<platform::NewFile>> created = os.files->createNewFile(file->tmp);
    if (!created.ok()) return fileError(*this, kErrCreate);
    file->f = std::move(*created);
    bool current;
    {
      std::lock_guard lock(mu);
      // The viewer may have ended meanwhile (the panel, a lost link): its
      // file must not be left to the next one.
      current = peer.gen == gen && !peer.file;
      if (current) peer.file = file;
    }
    if (!current) {
      (void)file->f->close();
      (void)os.files->removeFile(file->tmp);
      return;
    }
    wire::Message ready;
    ready.Action = "ready";
    ready.Name = base::baseOf(file->final, platform::kPathStyle);
    return fileReply(*this, std::move(ready));
  }
  if (m.Action == "end") {
    std::shared_ptr<IncomingFile> file;
    {
      std::lock_guard lock(mu);
      file = std::move(peer.file);
      peer.file.reset();
    }
    if (!file) return;
    const bool closed = file->f->close().ok();
    if (!closed || file->got != file->size || !storeComplete(*os.files, *file)) {
      (void)os.files->removeFile(file->tmp);
      return fileError(*this, kErrIncomplete);
    }
    wire::Message done;
    done.Action = "done";
    done.Name = base::baseOf(file->final, platform::kPathStyle);
    done.Text = base::dirOf(file->final, platform::kPathStyle);
    done.Size = file->got;
    {
      std::lock_guard lock(mu);
      received = done.Name;
    }
    return fileReply(*this, std::move(done));
  }
  if (m.Action == "cancel") {
    std::shared_ptr<IncomingFile> dropped;
    {
      std::lock_guard lock(mu);
      dropped = dropFileLocked();
    }
    // Let go of here, outside mu: the partial file is closed and deleted.
  }
}

void Agent::fileChunk(std::string_view bytes) {
  std::shared_ptr<IncomingFile> file;
  {
    std::lock_guard lock(mu);
    file = peer.file;
  }
  if (!file || file->dropped) return;
  const char* failure = nullptr;
  if (file->got + static_cast<int64_t>(bytes.size()) > file->size) {
    failure = kErrOversize;
  } else if (!file->f->write(bytes).ok()) {
    failure = kErrWrite;
  } else {
    file->got += static_cast<int64_t>(bytes.size());
  }
  // Dropped by another task meanwhile (a new handshake, the end of the
  // viewer): nobody to answer; letting go of `file` deletes it.
  if (file->dropped) return;
  if (failure) {
    {
      std::lock_guard lock(mu);
      if (peer.file == file) (void)dropFileLocked();  // `file` still holds it
    }
    file.reset();  // closes and deletes the partial file before the answer
    return fileError(*this, failure);
  }
  wire::Message ack;
  ack.Action = "ack";
  ack.Size = file->got;
  fileReply(*this, std::move(ack));
}

}  // namespace agent
