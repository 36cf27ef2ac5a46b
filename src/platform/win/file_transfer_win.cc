#include "platform/file_transfer.h"

#include <windows.h>

#include <algorithm>
#include <utility>

#include "base/utf8.h"
#include "platform/win/handle_win.h"
#include "platform/win/system_message_win.h"
#include "platform/win_entry_kind.h"

namespace platform {
namespace {

Error lastError() { return Error(systemMessage(GetLastError())); }

class NewFileWin final : public NewFile {
 public:
  explicit NewFileWin(Handle h) : h_(std::move(h)) {}

  Status write(std::string_view bytes) override {
    while (!bytes.empty()) {
      const DWORD want = static_cast<DWORD>(std::min<size_t>(bytes.size(), 1u << 30));
      DWORD done = 0;
      if (!WriteFile(h_.get(), bytes.data(), want, &done, nullptr)) return lastError();
      if (done == 0) return Error("nada foi gravado");
      bytes.remove_prefix(done);
    }
    return Status::Ok();
  }

  Status close() override {
    if (!h_.close()) return lastError();
    return Status::Ok();
  }

 private:
  Handle h_;
};

class FileReaderWin final : public FileReader {
 public:
  explicit FileReaderWin(Handle h) : h_(std::move(h)) {}

  // Only a disk file that is not a folder counts as regular: a device, a
  // pipe or a console never gets read.
  Result<FileInfo> info() override {
    FileInfo fi;
    if (GetFileType(h_.get()) != FILE_TYPE_DISK) return fi;
    BY_HANDLE_FILE_INFORMATION bh{};
    if (!GetFileInformationByHandle(h_.get(), &bh)) return lastError();
    fi.regular = (bh.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
    fi.size = static_cast<int64_t>((static_cast<uint64_t>(bh.nFileSizeHigh) << 32) | bh.nFileSizeLow);
    return fi;
  }

  Result<size_t> read(char* buf, size_t n) override {
    DWORD got = 0;
    const DWORD want = static_cast<DWORD>(std::min<size_t>(n, 1u << 30));
    if (!ReadFile(h_.get(), buf, want, &got, nullptr)) {
      if (GetLastError() == ERROR_HANDLE_EOF) return size_t{0};
      return lastError();
    }
    return static_cast<size_t>(got);
  }

 private:
  Handle h_;
};

std::chrono::system_clock::time_point toTime(const FILETIME& ft) {
  // 100-nanosecond ticks since 1601-01-01; the Unix epoch is 11644473600 s later.
  const int64_t ticks = static_cast<int64_t>((static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime);
  // For example, 116444736010000000 ticks leave 10000000, which times 100 ns is one second after
  // the Unix epoch.
  const int64_t sinceUnix = ticks - 116444736000000000LL;
  return std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
      std::chrono::nanoseconds(sinceUnix) * 100));
}

}  // namespace

Result<std::unique_ptr<NewFile>> createNewFile(const std::string& path) {
  Handle h(CreateFileW(base::widen(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                       FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!h) return lastError();
  return std::unique_ptr<NewFile>(std::make_unique<NewFileWin>(std::move(h)));
}

Result<std::unique_ptr<NewFile>> createOrTruncateFile(const std::string& path) {
  Handle h(CreateFileW(base::widen(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                       FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!h) return lastError();
  return std::unique_ptr<NewFile>(std::make_unique<NewFileWin>(std::move(h)));
}

// kAbsent needs a definite "not found" from the system; other errors, such as denied access, give
// kUnknown rather than passing for a free name.
PathState pathState(const std::string& path) {
  if (GetFileAttributesW(base::widen(path).c_str()) != INVALID_FILE_ATTRIBUTES) return PathState::kPresent;
  const DWORD e = GetLastError();
  return e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND ? PathState::kAbsent : PathState::kUnknown;
}

Status renameNoReplace(const std::string& from, const std::string& to) {
  // Without MOVEFILE_REPLACE_EXISTING an existing target makes it fail.
  if (!MoveFileExW(base::widen(from).c_str(), base::widen(to).c_str(), 0)) return lastError();
  return Status::Ok();
}

Result<std::unique_ptr<FileReader>> openForReading(const std::string& path) {
  // FILE_FLAG_BACKUP_SEMANTICS lets a folder open too, so that it is
  // refused as "not a regular file" rather than as unopenable.
  Handle h(CreateFileW(base::widen(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                       nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!h) return lastError();
  return std::unique_ptr<FileReader>(std::make_unique<FileReaderWin>(std::move(h)));
}

Result<std::vector<FolderEntry>> readFolder(const std::string& path) {
  std::wstring pattern = base::widen(path);
  if (!pattern.empty() && pattern.back() != L'\\' && pattern.back() != L'/') pattern.push_back(L'\\');
  pattern.push_back(L'*');
  WIN32_FIND_DATAW fd{};
  HANDLE h = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &fd, FindExSearchNameMatch, nullptr, 0);
  std::vector<FolderEntry> out;
  if (h == INVALID_HANDLE_VALUE) {
    // A drive root has no "." entry: an empty one finds nothing at all.
    if (GetLastError() == ERROR_FILE_NOT_FOUND && isFolder(path)) return out;
    return lastError();
  }
  do {
    std::string name = base::narrow(fd.cFileName);
    if (name == "." || name == "..") continue;
    FolderEntry e;
    e.name = std::move(name);
    e.infoOk = true;
    // Only what the enumeration returned: opening a cloud placeholder to
    // look closer would download it.
    e.kind = winEntryKind(fd.dwFileAttributes, fd.dwReserved0);
    if (e.kind == FolderEntry::Kind::kFile)
      e.size = static_cast<int64_t>((static_cast<uint64_t>(fd.nFileSizeHigh) << 32) | fd.nFileSizeLow);
    e.mod = toTime(fd.ftLastWriteTime);
    out.push_back(std::move(e));
  } while (FindNextFileW(h, &fd));
  const DWORD err = GetLastError();
  FindClose(h);
  if (err != ERROR_NO_MORE_FILES) return Error(systemMessage(err));
  std::sort(out.begin(), out.end(), [](const FolderEntry& a, const FolderEntry& b) { return a.name < b.name; });
  return out;
}

bool isFolder(const std::string& path) {
  const DWORD a = GetFileAttributesW(base::widen(path).c_str());
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

}  // namespace platform
