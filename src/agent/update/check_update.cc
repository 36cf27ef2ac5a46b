#include "agent/update/check_update.h"

#include <memory>
#include <optional>
#include <span>

#include "agent/update/pending.h"
#include "platform/file_io.h"
#include "update/manifest.h"
#include "update/version.h"

namespace agent {
namespace {

// The partial download read back for the manifest's check.
class DownloadReader final : public update::ByteReader {
 public:
  explicit DownloadReader(platform::ExclusiveFile& file) : file_(file) {}
  Result<size_t> Read(std::span<char> out) override { return file_.read(out); }

 private:
  platform::ExclusiveFile& file_;
};

bool missing(const Status& s) { return !s.ok() && s.error().is(platform::fileNotFound()); }

// The steps after the download exists: on every failure the file is closed
// and deleted.
class Attempt {
 public:
  Attempt(UpdateSystem& sys, const UpdateSettings& settings) : sys_(sys), s_(settings) {}
  ~Attempt() {
    if (!file_) return;
    (void)file_->close();
    (void)sys_.removeFile(s_.paths.partial());
  }

  Result<bool> run(const std::function<bool()>& reserve);

 private:
  Result<bool> install(const update::Manifest& m, const std::string& body, const std::function<bool()>& reserve);
  Result<bool> swap(const update::Manifest& m);

  UpdateSystem& sys_;
  const UpdateSettings& s_;
  std::unique_ptr<platform::ExclusiveFile> file_;
};

Result<bool> Attempt::run(const std::function<bool()>& reserve) {
  const std::string base = updateBase(s_.defaultRelay);
  if (!base.starts_with("https://")) return Error("servidor sem TLS");
  if (readPending(sys_, s_.paths)) return false;  // no release while an update is unconfirmed

  platform::HttpsOptions manifestRead;
  manifestRead.limit = s_.timings.requestLimit;
  manifestRead.maxBody = kManifestLimit;
  Result<platform::HttpsResponse> answer = sys_.get(base + "windows.json", manifestRead);
  if (!answer.ok()) return answer.error();
  if (answer->status == 404) return false;  // nothing published
  Result<update::Manifest> m = update::ReadManifest(answer->body, true);
  if (!m.ok()) return m.error();
  if (!m->Verify(s_.publicKey)) return Error("assinatura do manifesto inválida");
  if (!update::ShouldInstall(m->Version, s_.version, refusedVersion(sys_, s_.paths))) return false;
  if (!m->Url.starts_with(base) || m->Size < 1 || m->Size > kMaxExecutableSize) {
    return Error("manifesto fora do padrão");
  }
  if (Result<std::string> dir = sys_.prepareUpdateDir(); !dir.ok()) return dir.error();

  platform::HttpsOptions download;
  download.limit = s_.timings.requestLimit;
  download.maxBody = static_cast<size_t>(m->Size) + 1;
  // The status is not looked at: the checks refuse anything but the
  // announced file.
  Result<platform::HttpsResponse> exe = sys_.get(m->Url, download);
  if (!exe.ok()) return exe.error();
  return install(*m, exe->body, reserve);
}

Result<bool> Attempt::install(const update::Manifest& m, const std::string& body,
                              const std::function<bool()>& reserve) {
  Result<std::unique_ptr<platform::ExclusiveFile>> file = sys_.createExclusive(s_.paths.partial());
  if (!file.ok()) return file.error();
  file_ = std::move(*file);
  std::string_view bytes(body);
  if (bytes.size() > static_cast<size_t>(m.Size) + 1) bytes = bytes.substr(0, static_cast<size_t>(m.Size) + 1);
  if (Status s = file_->write(bytes); !s.ok()) return s.error();
  if (Status s = file_->rewind(); !s.ok()) return s.error();
  DownloadReader reader(*file_);
  if (Status s = m.Check(reader, s_.publicKey); !s.ok()) {
    return Error("download não confere com o manifesto", s.error());
  }
  if (!reserve()) return errHelperActive();
  return swap(m);
}

Result<bool> Attempt::swap(const update::Manifest& m) {
  const UpdatePaths& p = s_.paths;
  if (Status s = sys_.removeFile(p.previous); !s.ok() && !missing(s)) return s.error();
  if (Status s = writePending(sys_, p, Pending{s_.version, m.Version, sys_.now(), false}); !s.ok()) {
    return s.error();
  }
  if (Status s = sys_.rename(p.exe, p.previous); !s.ok()) {
    (void)sys_.removeFile(p.pending());
    return s.error();
  }
  if (Status s = sys_.rename(p.partial(), p.exe); !s.ok()) {
    (void)sys_.rename(p.previous, p.exe);
    (void)sys_.removeFile(p.pending());
    return s.error();
  }
  (void)file_->close();
  Status done = sys_.inheritFromParent(p.exe);
  if (done.ok()) done = sys_.startWatchdog(p.previous);
  if (!done.ok()) {
    (void)sys_.rename(p.exe, p.partial());
    (void)sys_.rename(p.previous, p.exe);
    (void)sys_.removeFile(p.partial());
    (void)sys_.removeFile(p.pending());
    file_.reset();  // closed and deleted already
    return Error("troca do exe", done.error());
  }
  file_.reset();  // it is the installed executable now
  sys_.log("atualizado para " + m.Version);
  return true;
}

}  // namespace

const Error& errHelperActive() {
  static const Error e("atualização adiada enquanto o ajudante está aberto");
  return e;
}

Result<bool> checkUpdate(UpdateSystem& sys, const UpdateSettings& settings, const std::function<bool()>& reserve) {
  Attempt attempt(sys, settings);
  return attempt.run(reserve);
}

}  // namespace agent
