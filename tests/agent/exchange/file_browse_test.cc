#include "agent/exchange/file_browse.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "agent/agent.h"
#include "base/path.h"
#include "base/time.h"
#include "fakes/fake_facilities.h"
#include "platform/paths.h"
#include "support/eventually.h"
#include "support/viewer_harness.h"
#include "wire/json.h"

namespace agent {
namespace {

using namespace std::chrono_literals;
using platform::joinPath;

TEST(FsEntry, JsonKeysAndTimes) {
  FsEntry folder{"z", "/x/z", true, 0, base::kZeroSystemTime};
  EXPECT_EQ(fsEntryJson(folder), R"({"name":"z","path":"/x/z","dir":true,"mod":"0001-01-01T00:00:00Z"})");
  const auto t = std::chrono::system_clock::time_point(std::chrono::seconds(1781816658)) + 250ms;
  FsEntry file{"a&b.txt", "/x/a&b.txt", false, 12, t};
  EXPECT_EQ(fsEntryJson(file), R"({"name":"a\u0026b.txt","path":"/x/a\u0026b.txt","dir":false,"size":12,"mod":")" +
                                   base::rfc3339(t) + R"("})");
}

struct Listing {
  std::vector<std::string> names;
  wire::Json json;
};

Listing list(Agent& a, testsupport::ViewerLink& viewer, const std::string& path) {
  wire::Message m;
  m.Type = "fs";
  m.Action = "list";
  m.Text = path;
  a.fsControl(m);
  Listing l;
  auto s = viewer.next();
  EXPECT_TRUE(s);
  if (!s) return l;
  auto parsed = wire::parseJson(s->payload, false);
  EXPECT_TRUE(parsed.ok()) << s->payload;
  if (!parsed.ok()) return l;
  l.json = *parsed;
  if (l.json.contains("entries"))
    for (const auto& e : l.json["entries"]) l.names.push_back(e["name"].get<std::string>());
  return l;
}

// A folder on a disk in memory.
struct Folder {
  fakes::FakeFileSystem& disk;
  std::string root = joinPath(fakes::kHomeFolder, "pasta");

  std::string path() const { return root; }
  std::string path(const std::string& name) const { return joinPath(root, name); }
  void write(const std::string& name, const std::string& data) const { disk.writeFile(path(name), data); }
  void mkdir(const std::string& name) const { disk.makeFolder(path(name)); }
};

TEST(FsList, FoldersFirstThenByLowerCaseNameWithoutClutter) {
  fakes::FakeFacilities os;
  Folder dir{os.files};
  dir.mkdir(".git");
  dir.write("Desktop.INI", "x");
  dir.write("THUMBS.db", "x");
  dir.write(".oculto", "x");
  dir.write("b", "bb");
  dir.write("A", "a");
  dir.write("Ábaco", "");
  dir.mkdir("z");
  os.files.makeOther(dir.path("link"));  // what a link, a pipe or a device lists as
  Agent a(AgentConfig{}, os.take());
  testsupport::ViewerLink viewer(a);
  Listing l = list(a, viewer, dir.path());
  EXPECT_EQ(l.names, (std::vector<std::string>{"z", "A", "b", "Ábaco"}));
  // Keys in alphabetical order; the folder has no size, files keep theirs.
  std::vector<std::string> keys;
  for (auto it = l.json.begin(); it != l.json.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"action", "entries", "parent", "path", "type"}));
  EXPECT_EQ(l.json["action"], "list");
  EXPECT_EQ(l.json["type"], "fs");
  EXPECT_EQ(l.json["path"], dir.path());
  EXPECT_EQ(l.json["parent"], base::dirOf(dir.path(), platform::kPathStyle));
  EXPECT_EQ(l.json["entries"][0]["path"], dir.path("z"));
  EXPECT_EQ(l.json["entries"][0]["dir"], true);
  EXPECT_FALSE(l.json["entries"][0].contains("size"));
  EXPECT_EQ(l.json["entries"][2]["size"], 2);
  EXPECT_FALSE(l.json["entries"][3].contains("size"));

  // An empty folder, and one that cannot be read.
  Listing empty = list(a, viewer, dir.path("z"));
  EXPECT_TRUE(empty.json["entries"].is_array());
  EXPECT_TRUE(empty.json["entries"].empty());
  const std::string missing = dir.path("nada");
  a.fsControl(wire::Message{.Type = "fs", .Action = "list", .Text = missing});
  auto s = viewer.next();
  ASSERT_TRUE(s);
  std::string want;
  wire::writeJsonString(want, missing);
  EXPECT_EQ(s->payload, R"({"action":"error","error":"não foi possível abrir a pasta","path":)" + want +
                            R"(,"type":"fs"})");
}

TEST(FsList, LargeFolderShowsItsFirst2000Names) {
  fakes::FakeFacilities os;
  Folder dir{os.files};
  for (int i = 0; i < 2500; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "f%04d", 2499 - i);
    dir.write(name, "");
  }
  Agent a(AgentConfig{}, os.take());
  testsupport::ViewerLink viewer(a);
  Listing l = list(a, viewer, dir.path());
  ASSERT_EQ(l.names.size(), 2000u);
  EXPECT_EQ(l.names.front(), "f0000");
  EXPECT_EQ(l.names.back(), "f1999");
}

TEST(FsList, StartingPointsThenDrives) {
  fakes::FakeFacilities os;
  Folder home{os.files, fakes::kHomeFolder};
  home.mkdir("Desktop");
  home.mkdir("Downloads");
  home.write("Documents", "a file, not a folder");
#ifdef _WIN32
  (void)os.env.set("USERPROFILE", home.path());
#else
  (void)os.env.set("HOME", home.path());
#endif
  Agent a(AgentConfig{}, os.take());
  testsupport::ViewerLink viewer(a);
  Listing l = list(a, viewer, "");
  ASSERT_GE(l.names.size(), 4u);
  EXPECT_EQ(std::vector<std::string>(l.names.begin(), l.names.begin() + 3),
            (std::vector<std::string>{"Área de Trabalho", "Downloads", "Pasta do usuário"}));
  EXPECT_EQ(l.json["entries"][0]["path"], home.path("Desktop"));
  EXPECT_EQ(l.json["entries"][2]["path"], home.path());
  EXPECT_FALSE(l.json.contains("parent"));
  EXPECT_EQ(l.json["path"], "");
  for (const auto& e : l.json["entries"]) {
    EXPECT_EQ(e["dir"], true);
    EXPECT_FALSE(e.contains("size"));
    EXPECT_EQ(e["mod"], "0001-01-01T00:00:00Z");
  }
  EXPECT_EQ(l.names.size(), 4u);
#ifdef _WIN32
  EXPECT_EQ(l.names[3], "Disco C:");
  EXPECT_EQ(l.json["entries"][3]["path"], "C:\\");
#else
  EXPECT_EQ(l.names[3], "Disco /");
  EXPECT_EQ(l.json["entries"][3]["path"], "/");
#endif
}

TEST(FsList, ParentOfTheTopIsEmpty) {
  fakes::FakeFacilities os;
#ifdef _WIN32
  os.files.makeFolder("C:\\windows");
#else
  os.files.makeFolder("/tmp");
#endif
  Agent a(AgentConfig{}, os.take());
  testsupport::ViewerLink viewer(a);
#ifdef _WIN32
  EXPECT_EQ(list(a, viewer, "C:\\").json["parent"], "");
  EXPECT_EQ(list(a, viewer, "C:\\windows").json["parent"], "C:\\");
#else
  EXPECT_EQ(list(a, viewer, "/").json["parent"], "");
  EXPECT_EQ(list(a, viewer, "/tmp").json["parent"], "/");
#endif
}

// A viewer downloading from an agent whose acknowledgement wait is short.
struct Download {
  fakes::FakeFacilities os;
  Folder dir{os.files};
  Agent a;
  testsupport::ViewerLink viewer{a};

  static Timings stall(base::Duration d) {
    Timings t;
    t.downloadStall = d;
    return t;
  }
  explicit Download(base::Duration stallAfter = 60s) : a(AgentConfig{}, os.take(), stall(stallAfter)) {}

  void send(const std::string& action, const std::string& text = "", int64_t size = 0) {
    wire::Message m;
    m.Type = "download";
    m.Action = action;
    m.Text = text;
    m.Size = size;
    a.fsControl(m);
  }
  wire::Message control() {
    auto s = viewer.next();
    EXPECT_TRUE(s);
    if (!s) return {};
    EXPECT_EQ(s->kind, 1);
    EXPECT_EQ(s->message.Type, "download");
    return s->message;
  }
  std::string frame() {
    auto s = viewer.next();
    EXPECT_TRUE(s);
    if (!s) return {};
    EXPECT_EQ(s->kind, 3);
    return s->payload;
  }
  bool slotEmpty() {
    std::lock_guard lock(a.mu);
    return a.peer.out == nullptr;
  }
};

std::string pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
  return s;
}

TEST(Download, FourFramesThenOnePerAcknowledgement) {
  Download d;
  const std::string data = pattern(kDownloadWindow + 1);
  d.dir.write("dados.bin", data);
  d.send("get", d.dir.path("dados.bin"));
  wire::Message begin = d.control();
  EXPECT_EQ(begin.Action, "begin");
  EXPECT_EQ(begin.Name, "dados.bin");
  EXPECT_EQ(begin.Size, kDownloadWindow + 1);
  std::string got;
  for (int i = 0; i < 4; ++i) {
    std::string f = d.frame();
    EXPECT_EQ(f.size(), kDownloadFrame);
    got += f;
  }
  EXPECT_TRUE(d.viewer.quiet(200ms)) << "the window is full";
  d.send("ack", "", static_cast<int64_t>(kDownloadFrame));
  got += d.frame();
  wire::Message end = d.control();
  EXPECT_EQ(end.Action, "end");
  EXPECT_EQ(end.Size, kDownloadWindow + 1);
  EXPECT_EQ(got, data);
  EXPECT_TRUE(d.slotEmpty());
}

TEST(Download, EmptyFileHasNoSizeAndNoFrames) {
  Download d;
  d.dir.write("vazio", "");
  d.send("get", d.dir.path("vazio"));
  auto begin = d.viewer.next();
  ASSERT_TRUE(begin);
  EXPECT_EQ(begin->payload, R"({"type":"download","action":"begin","name":"vazio"})");
  auto end = d.viewer.next();
  ASSERT_TRUE(end);
  EXPECT_EQ(end->payload, R"({"type":"download","action":"end"})");
}

TEST(Download, ViewerThatStopsAcknowledgingGetsTheStallError) {
  Download d(50ms);
  d.dir.write("grande.bin", pattern(2 * kDownloadWindow));
  d.send("get", d.dir.path("grande.bin"));
  EXPECT_EQ(d.control().Action, "begin");
  for (int i = 0; i < 4; ++i) EXPECT_EQ(d.frame().size(), kDownloadFrame);
  wire::Message err = d.control();
  EXPECT_EQ(err.Action, "error");
  EXPECT_EQ(err.Error, "O computador de quem controla parou de responder.");
  EXPECT_TRUE(d.slotEmpty());
}

TEST(Download, RefusesWhatCannotBeSent) {
  Download d;
  d.dir.mkdir("pasta");
  struct Case {
    int line;
    std::string path, error;
  };
  std::vector<Case> cases = {
      {__LINE__, d.dir.path("pasta"), "Não é um arquivo comum."},
      {__LINE__, d.dir.path("não existe"), "Não foi possível abrir o arquivo."},
  };
  // A pipe or a device: it opens without waiting and is refused.
  d.os.files.makeOther(d.dir.path("fifo"));
  cases.push_back({__LINE__, d.dir.path("fifo"), "Não é um arquivo comum."});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    d.send("get", c.path);
    wire::Message m = d.control();
    EXPECT_EQ(m.Action, "error");
    EXPECT_EQ(m.Error, c.error);
    EXPECT_TRUE(d.slotEmpty());
  }
}

TEST(Download, OneAtATimeAndCancelFreesTheSlot) {
  Download d;
  d.dir.write("a.bin", pattern(2 * kDownloadWindow));
  d.dir.write("b.bin", "bb");
  d.send("get", d.dir.path("a.bin"));
  EXPECT_EQ(d.control().Action, "begin");
  for (int i = 0; i < 4; ++i) (void)d.frame();
  d.send("get", d.dir.path("b.bin"));
  EXPECT_EQ(d.control().Error, "Já há um arquivo sendo baixado.");
  // The first one goes on.
  d.send("ack", "", static_cast<int64_t>(kDownloadFrame));
  EXPECT_EQ(d.frame().size(), kDownloadFrame);

  d.send("cancel");
  EXPECT_TRUE(d.slotEmpty());
  d.send("ack", "", static_cast<int64_t>(2 * kDownloadFrame));  // nothing runs: ignored
  EXPECT_TRUE(d.viewer.quiet(200ms)) << "cancel ends without a message";
  d.send("get", d.dir.path("b.bin"));
  wire::Message begin = d.control();
  EXPECT_EQ(begin.Action, "begin");
  EXPECT_EQ(begin.Name, "b.bin");
  EXPECT_EQ(d.frame(), "bb");
  EXPECT_EQ(d.control().Action, "end");
}

TEST(Download, DropStopsTheRunningDownload) {
  Download d;
  d.dir.write("a.bin", pattern(2 * kDownloadWindow));
  d.send("get", d.dir.path("a.bin"));
  EXPECT_EQ(d.control().Action, "begin");
  for (int i = 0; i < 4; ++i) (void)d.frame();
  {
    std::lock_guard lock(d.a.mu);
    d.a.dropDownloadLocked();
    d.a.dropDownloadLocked();
  }
  EXPECT_TRUE(d.slotEmpty());
  EXPECT_TRUE(d.viewer.quiet(200ms));
}


TEST(Download, AfterACancelOnlyTheNextFileIsSent) {
  // What the cancelled task may still be sending races the next file's
  // start; repeated so that a task that goes on after its cancel is caught.
  Download d;
  d.dir.write("a.bin", std::string(3 * kDownloadFrame, 'A'));                 // goes out without waiting
  d.dir.write("grande.bin", std::string(2 * kDownloadWindow, 'G'));          // waits on its window
  const std::string b = pattern(kDownloadFrame + 1000);
  d.dir.write("b.bin", b);
  struct Case {
    const char* cancelled;
    bool ackQueued;  // an acknowledgement waits when the cancel comes
  };
  for (const Case& c : {Case{"a.bin", false}, Case{"grande.bin", true}}) {
    for (int i = 0; i < 25; ++i) {
      SCOPED_TRACE(testing::Message() << c.cancelled << " " << i);
      d.send("get", d.dir.path(c.cancelled));
      if (c.ackQueued) d.send("ack", "", static_cast<int64_t>(kDownloadFrame));
      d.send("cancel");
      d.send("get", d.dir.path("b.bin"));
      // Whatever of the cancelled file was on its way comes first; from the
      // next file's "begin" on, only that file.
      bool begun = false;
      std::string got;
      for (;;) {
        auto s = d.viewer.next();
        ASSERT_TRUE(s);
        if (!begun) {
          begun = s->kind == 1 && s->message.Action == "begin" && s->message.Name == "b.bin";
          continue;
        }
        if (s->kind == 3) {
          got += s->payload;
          continue;
        }
        ASSERT_EQ(s->kind, 1);
        ASSERT_EQ(s->message.Action, "end");
        ASSERT_EQ(s->message.Size, static_cast<int64_t>(b.size()));
        break;
      }
      ASSERT_EQ(got.size(), b.size());
      ASSERT_TRUE(got == b) << "bytes of another file";
      ASSERT_TRUE(d.slotEmpty());
    }
  }
  EXPECT_TRUE(d.viewer.quiet(200ms));
}

TEST(Download, ATaskThatCannotSendFreesTheSlot) {
  Download d;
  d.dir.write("a.bin", pattern(2 * kDownloadWindow));
  d.send("get", d.dir.path("a.bin"));
  EXPECT_EQ(d.control().Action, "begin");
  for (int i = 0; i < 4; ++i) (void)d.frame();
  // The viewer's channel goes without the download being dropped.
  std::shared_ptr<secure::Channel> channel;
  {
    std::lock_guard lock(d.a.mu);
    channel = std::exchange(d.a.peer.channel, nullptr);
  }
  d.send("ack", "", static_cast<int64_t>(kDownloadFrame));
  EXPECT_TRUE(testsupport::eventually([&] { return d.slotEmpty(); }));
  {
    std::lock_guard lock(d.a.mu);
    d.a.peer.channel = channel;
  }
  EXPECT_TRUE(d.viewer.quiet(100ms));
}

TEST(Download, ANewViewerGetsItsOwnDownload) {
  testsupport::ViewerHarness h;
  Folder dir{h.files};
  dir.write("a.bin", pattern(2 * kDownloadWindow));
  const std::string b = pattern(kDownloadFrame + 7);
  dir.write("b.bin", b);
  const auto get = [](const std::string& path) {
    wire::Message m;
    m.Type = "download";
    m.Action = "get";
    m.Text = path;
    return m;
  };
  testsupport::Viewer first = h.admitted();
  h.control(first, get(dir.path("a.bin")));
  auto begin = h.nextControl(first, "download");
  ASSERT_TRUE(begin);
  EXPECT_EQ(begin->Action, "begin");
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(h.nextSealed(first));  // the window is full

  // A new viewer joins mid-download and is admitted; its acknowledgement
  // and its own request find no download of the first viewer's.
  testsupport::Viewer next = h.admitted();
  wire::Message ack;
  ack.Type = "download";
  ack.Action = "ack";
  ack.Size = static_cast<int64_t>(kDownloadFrame);
  h.control(next, ack);
  h.control(next, get(dir.path("b.bin")));
  auto sealed = h.nextSealed(next);
  ASSERT_TRUE(sealed);
  ASSERT_EQ(sealed->kind, 1);
  Result<wire::Message> m = wire::fromJson(sealed->payload);
  ASSERT_TRUE(m.ok());
  EXPECT_EQ(m->Action, "begin") << m->Error;
  EXPECT_EQ(m->Name, "b.bin");
  std::string got;
  for (int i = 0; i < 2; ++i) {
    auto f = h.nextSealed(next);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->kind, 3);
    got += f->payload;
  }
  EXPECT_TRUE(got == b) << "bytes of another file";
  auto end = h.nextControl(next, "download");
  ASSERT_TRUE(end);
  EXPECT_EQ(end->Action, "end");
  EXPECT_TRUE(h.quiet());
}

}  // namespace
}  // namespace agent
