#include "agent/install/file_copy.h"

#include <thread>

#include "platform/file_io.h"
#include "platform/file_transfer.h"

namespace agent {
namespace {

// An executable that was just stopped, or that a virus scanner still holds,
// refuses to be replaced for a moment: 20 tries 250 ms apart give it 5 s.
constexpr int kRenameTries = 20;
constexpr std::chrono::milliseconds kRenamePause{250};

Status copyAll(platform::FileReader& in, platform::NewFile& out) {
  std::string buf(64 * 1024, '\0');
  for (;;) {
    Result<size_t> n = in.read(buf.data(), buf.size());
    if (!n.ok()) return n.error();
    if (*n == 0) return {};
    if (Status s = out.write(std::string_view(buf.data(), *n)); !s.ok()) return s;
  }
}

}  // namespace

Status copyFile(const std::string& from, const std::string& to) {
  return copyFile(from, to, [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); });
}

Status copyFile(const std::string& from, const std::string& to, const RenamePause& pause) {
  Result<std::unique_ptr<platform::FileReader>> in = platform::openForReading(from);
  if (!in.ok()) return in.error();
  const std::string temp = to + ".novo";
  Result<std::unique_ptr<platform::NewFile>> out = platform::createOrTruncateFile(temp);
  if (!out.ok()) return out.error();

  if (Status s = copyAll(**in, **out); !s.ok()) {
    out->reset();  // closed first: Windows deletes no open file
    (void)platform::removeFile(temp);
    return s;
  }
  if (Status s = (*out)->close(); !s.ok()) return s;
  in->reset();

  Status last;
  for (int i = 0; i < kRenameTries; ++i) {
    last = platform::replaceFile(temp, to);
    if (last.ok()) return {};
    pause(kRenamePause);
  }
  (void)platform::removeFile(temp);
  return last;
}

bool sameFile(const std::string& a, const std::string& b) {
  Result<std::string> x = platform::readFile(a);
  if (!x.ok()) return false;
  Result<std::string> y = platform::readFile(b);
  return y.ok() && *x == *y;
}

}  // namespace agent
