#include "fakes/fake_file_system.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "platform/file_io.h"

namespace fakes {
namespace {

using platform::FolderEntry;
using platform::PathState;

bool isSeparator(char c) {
#ifdef _WIN32
  return c == '/' || c == '\\';
#else
  return c == '/';
#endif
}

// A path taken apart: its root ("" for a relative path, "/", or on
// Windows a drive such as "C:/") and its names, "." steps dropped.
struct Path {
  std::string root;
  std::vector<std::string> names;

  std::string key() const {
    std::string k = root;
    for (size_t i = 0; i < names.size(); ++i) {
      if (i > 0) k += '/';
      k += names[i];
    }
    return k;
  }
  // The folder it is in; a root is its own.
  Path parent() const {
    if (names.empty()) return *this;
    return Path{root, std::vector<std::string>(names.begin(), names.end() - 1)};
  }
};

Path parse(std::string_view p) {
  Path out;
  size_t i = 0;
#ifdef _WIN32
  if (p.size() >= 2 && p[1] == ':') {
    out.root = std::string(1, p[0]) + ":";
    i = 2;
  }
#endif
  if (i < p.size() && isSeparator(p[i])) out.root += '/';
  while (i < p.size()) {
    while (i < p.size() && isSeparator(p[i])) ++i;
    size_t end = i;
    while (end < p.size() && !isSeparator(p[end])) ++end;
    if (end > i && p.substr(i, end - i) != ".") out.names.emplace_back(p.substr(i, end - i));
    i = end;
  }
  return out;
}

Error notFound(const std::string& step, const std::string& path) {
  return Error(step + " " + path, platform::fileNotFound());
}
Error refused(const std::string& step, const std::string& path, const char* why) {
  return Error(step + " " + path + ": " + why);
}

}  // namespace

struct FakeFileSystem::Disk {
  enum class Kind { kFolder, kFile, kOther };
  struct Node {
    Kind kind = Kind::kFile;
    std::string data;
    std::chrono::system_clock::time_point mod{};
  };
  struct Entry {
    Path path;
    std::shared_ptr<Node> node;
  };

  std::mutex mu;
  std::map<std::string, Entry> entries;  // by Path::key; guarded by mu

  std::shared_ptr<Node> find(const Path& p) {
    auto it = entries.find(p.key());
    return it == entries.end() ? nullptr : it->second.node;
  }
  std::shared_ptr<Node> put(const Path& p, Kind kind) {
    auto n = std::make_shared<Node>();
    n->kind = kind;
    entries[p.key()] = Entry{p, n};
    return n;
  }
  // The folder and every missing folder above it, the root included.
  Status makeFolders(const Path& p, const std::string& text) {
    Path at{p.root, {}};
    for (size_t i = 0;; ++i) {
      std::shared_ptr<Node> n = find(at);
      if (!n) {
        put(at, Kind::kFolder);
      } else if (n->kind != Kind::kFolder) {
        return refused("criar pasta", text, "não é uma pasta");
      }
      if (i == p.names.size()) return {};
      at.names.push_back(p.names[i]);
    }
  }
  // Whether a new entry may go at `p`: its folder exists.
  Status folderFor(const Path& p, const std::string& step, const std::string& text) {
    if (p.names.empty()) return refused(step, text, "é uma raiz");
    std::shared_ptr<Node> dir = find(p.parent());
    if (!dir) return notFound(step, text);
    if (dir->kind != Kind::kFolder) return refused(step, text, "não é uma pasta");
    return {};
  }
  // Moves the file at `from` to `to`, whatever was there.
  void move(const Path& from, const Path& to) {
    auto it = entries.find(from.key());
    std::shared_ptr<Node> n = it->second.node;
    entries.erase(it);
    entries[to.key()] = Entry{to, n};
  }
};

namespace {

using Disk = FakeFileSystem::Disk;

class FakeNewFile final : public platform::NewFile {
 public:
  FakeNewFile(std::shared_ptr<Disk> disk, std::shared_ptr<Disk::Node> node)
      : disk_(std::move(disk)), node_(std::move(node)) {}
  Status write(std::string_view bytes) override {
    std::lock_guard lock(disk_->mu);
    if (closed_) return Error("arquivo fechado");
    node_->data.append(bytes);
    return {};
  }
  Status close() override {
    std::lock_guard lock(disk_->mu);
    closed_ = true;
    return {};
  }

 private:
  std::shared_ptr<Disk> disk_;
  std::shared_ptr<Disk::Node> node_;  // written to wherever it was moved
  bool closed_ = false;               // guarded by disk_->mu
};

// Reads what the file held when it was opened.
class FakeReader final : public platform::FileReader {
 public:
  FakeReader(bool regular, std::string data) : regular_(regular), data_(std::move(data)) {}
  Result<platform::FileInfo> info() override {
    platform::FileInfo fi;
    fi.regular = regular_;
    fi.size = static_cast<int64_t>(data_.size());
    return fi;
  }
  Result<size_t> read(char* buf, size_t n) override {
    const size_t got = std::min(n, data_.size() - at_);
    std::memcpy(buf, data_.data() + at_, got);
    at_ += got;
    return got;
  }

 private:
  bool regular_;
  std::string data_;
  size_t at_ = 0;
};

}  // namespace

FakeFileSystem::FakeFileSystem() : disk_(std::make_shared<Disk>()) {}
FakeFileSystem::~FakeFileSystem() = default;

void FakeFileSystem::makeFolder(const std::string& path) {
  std::lock_guard lock(disk_->mu);
  (void)disk_->makeFolders(parse(path), path);
}

void FakeFileSystem::writeFile(const std::string& path, std::string_view data,
                               std::chrono::system_clock::time_point mod) {
  const Path p = parse(path);
  std::lock_guard lock(disk_->mu);
  (void)disk_->makeFolders(p.parent(), path);
  std::shared_ptr<Disk::Node> n = disk_->put(p, Disk::Kind::kFile);
  n->data = std::string(data);
  n->mod = mod;
}

void FakeFileSystem::makeOther(const std::string& path) {
  const Path p = parse(path);
  std::lock_guard lock(disk_->mu);
  (void)disk_->makeFolders(p.parent(), path);
  disk_->put(p, Disk::Kind::kOther);
}

bool FakeFileSystem::exists(const std::string& path) const {
  std::lock_guard lock(disk_->mu);
  return disk_->find(parse(path)) != nullptr;
}

bool FakeFileSystem::folderExists(const std::string& path) const {
  std::lock_guard lock(disk_->mu);
  std::shared_ptr<Disk::Node> n = disk_->find(parse(path));
  return n && n->kind == Disk::Kind::kFolder;
}

std::optional<std::string> FakeFileSystem::contents(const std::string& path) const {
  std::lock_guard lock(disk_->mu);
  std::shared_ptr<Disk::Node> n = disk_->find(parse(path));
  if (!n || n->kind != Disk::Kind::kFile) return std::nullopt;
  return n->data;
}

std::vector<std::string> FakeFileSystem::names(const std::string& folder) const {
  std::vector<std::string> out;
  Result<std::vector<FolderEntry>> list = const_cast<FakeFileSystem*>(this)->readFolder(folder);
  if (list.ok())
    for (const FolderEntry& e : *list) out.push_back(e.name);
  return out;
}

Result<std::string> FakeFileSystem::readFile(const std::string& path) {
  std::lock_guard lock(disk_->mu);
  std::shared_ptr<Disk::Node> n = disk_->find(parse(path));
  if (!n) return notFound("abrir", path);
  if (n->kind != Disk::Kind::kFile) return refused("ler", path, "não é um arquivo comum");
  return n->data;
}

Status FakeFileSystem::createPrivateDirs(const std::string& dir) {
  if (dir.empty()) return {};
  std::lock_guard lock(disk_->mu);
  return disk_->makeFolders(parse(dir), dir);
}

Status FakeFileSystem::writePrivateFile(const std::string& path, std::string_view data) {
  const Path p = parse(path);
  std::lock_guard lock(disk_->mu);
  std::shared_ptr<Disk::Node> n = disk_->find(p);
  if (n && n->kind != Disk::Kind::kFile) return refused("criar", path, "não é um arquivo comum");
  if (!n) {
    if (Status s = disk_->folderFor(p, "criar", path); !s.ok()) return s;
    n = disk_->put(p, Disk::Kind::kFile);
  }
  n->data = std::string(data);
  return {};
}

Status FakeFileSystem::replaceFile(const std::string& from, const std::string& to) {
  const Path f = parse(from), t = parse(to);
  const std::string step = "renomear " + from + " para";
  std::lock_guard lock(disk_->mu);
  std::shared_ptr<Disk::Node> n = disk_->find(f);
  if (!n) return notFound(step, to);
  if (n->kind != Disk::Kind::kFile) return refused(step, to, "não é um arquivo comum");
  if (std::shared_ptr<Disk::Node> there = disk_->find(t); there && there->kind == Disk::Kind::kFolder)
    return refused(step, to, "é uma pasta");
  if (Status s = disk_->folderFor(t, step, to); !s.ok()) return s;
  disk_->move(f, t);
  return {};
}

Status FakeFileSystem::removeFile(const std::string& path) {
  const Path p = parse(path);
  std::lock_guard lock(disk_->mu);
  std::shared_ptr<Disk::Node> n = disk_->find(p);
  if (!n) return notFound("apagar", path);
  if (n->kind == Disk::Kind::kFolder) return refused("apagar", path, "é uma pasta");
  disk_->entries.erase(p.key());
  return {};
}

Result<std::unique_ptr<platform::NewFile>> FakeFileSystem::createNewFile(const std::string& path) {
  const Path p = parse(path);
  std::lock_guard lock(disk_->mu);
  if (disk_->find(p)) return refused("criar", path, "já existe");
  if (Status s = disk_->folderFor(p, "criar", path); !s.ok()) return s.error();
  std::shared_ptr<Disk::Node> n = disk_->put(p, Disk::Kind::kFile);
  return std::unique_ptr<platform::NewFile>(std::make_unique<FakeNewFile>(disk_, n));
}

PathState FakeFileSystem::pathState(const std::string& path) {
  const Path p = parse(path);
  std::lock_guard lock(disk_->mu);
  if (disk_->find(p)) return PathState::kPresent;
  // A file where a folder of the path should be: the name cannot be told.
  for (Path up = p; !up.names.empty();) {
    up = up.parent();
    std::shared_ptr<Disk::Node> n = disk_->find(up);
    if (n && n->kind != Disk::Kind::kFolder) return PathState::kUnknown;
  }
  return PathState::kAbsent;
}

Status FakeFileSystem::renameNoReplace(const std::string& from, const std::string& to) {
  const Path f = parse(from), t = parse(to);
  std::lock_guard lock(disk_->mu);
  std::shared_ptr<Disk::Node> n = disk_->find(f);
  if (!n) return notFound("renomear", from);
  if (n->kind == Disk::Kind::kFolder) return refused("renomear", from, "é uma pasta");
  if (disk_->find(t)) return refused("renomear", to, "já existe");
  if (Status s = disk_->folderFor(t, "renomear", to); !s.ok()) return s;
  disk_->move(f, t);
  return {};
}

Result<std::unique_ptr<platform::FileReader>> FakeFileSystem::openForReading(const std::string& path) {
  std::lock_guard lock(disk_->mu);
  std::shared_ptr<Disk::Node> n = disk_->find(parse(path));
  if (!n) return notFound("abrir", path);
  const bool regular = n->kind == Disk::Kind::kFile;
  return std::unique_ptr<platform::FileReader>(std::make_unique<FakeReader>(regular, regular ? n->data : ""));
}

Result<std::vector<FolderEntry>> FakeFileSystem::readFolder(const std::string& path) {
  const Path p = parse(path);
  const std::string key = p.key();
  std::lock_guard lock(disk_->mu);
  std::shared_ptr<Disk::Node> dir = disk_->find(p);
  if (!dir) return notFound("abrir pasta", path);
  if (dir->kind != Disk::Kind::kFolder) return refused("abrir pasta", path, "não é uma pasta");
  std::vector<FolderEntry> out;
  for (const auto& [k, e] : disk_->entries) {
    if (e.path.names.empty() || e.path.root != p.root || e.path.parent().key() != key) continue;
    FolderEntry f;
    f.name = e.path.names.back();
    f.infoOk = true;
    f.kind = e.node->kind == Disk::Kind::kFolder ? FolderEntry::Kind::kFolder
             : e.node->kind == Disk::Kind::kFile ? FolderEntry::Kind::kFile
                                                 : FolderEntry::Kind::kOther;
    f.size = static_cast<int64_t>(e.node->data.size());
    f.mod = e.node->mod;
    out.push_back(std::move(f));
  }
  std::sort(out.begin(), out.end(), [](const FolderEntry& a, const FolderEntry& b) { return a.name < b.name; });
  return out;
}

bool FakeFileSystem::isFolder(const std::string& path) { return folderExists(path); }

}  // namespace fakes
