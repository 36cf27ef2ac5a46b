#include "agent/exchange/file_receive.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "agent/agent.h"
#include "fakes/fake_facilities.h"
#include "platform/paths.h"
#include "support/viewer_harness.h"

namespace agent {
namespace {

using platform::joinPath;

#ifdef _WIN32
constexpr char kHomeVariable[] = "USERPROFILE";
#else
constexpr char kHomeVariable[] = "HOME";
#endif

TEST(SafeFileName, MakesAnnouncedNamesSafeToStore) {
  struct Case {
    int line;
    std::string in, out;
  };
  const std::string longStem(195, 'a');
  const Case cases[] = {
      {__LINE__, "../../Windows/evil.exe", "evil.exe"},
      {__LINE__, "..\\..\\Windows\\evil.exe", "evil.exe"},
      {__LINE__, "pasta/nome.txt/", "nome.txt"},
      {__LINE__, "a<b>.txt", "a_b_.txt"},
      {__LINE__, "x:y|z?*\"w", "x_y_z___w"},
      {__LINE__, ".config", "config"},
      {__LINE__, "con.txt", "arquivo.txt"},
      {__LINE__, "Com1", "arquivo"},
      {__LINE__, "com10.txt", "com10.txt"},
      {__LINE__, "COM0", "COM0"},
      {__LINE__, "...", "arquivo"},
      {__LINE__, "/", "arquivo"},
      {__LINE__, "", "arquivo"},
      {__LINE__, ".", "arquivo"},
      {__LINE__, "relatorio .pdf. ", "relatorio .pdf"},
      {__LINE__, longStem + ".jpeg", std::string(115, 'a') + ".jpeg"},
      // An extension longer than 16 characters is not kept when cutting.
      {__LINE__, std::string(130, 'a') + "." + std::string(20, 'b'), std::string(120, 'a')},
      // A cut that ends on spaces or dots loses them too, as Windows would.
      {__LINE__, std::string(119, 'a') + " " + std::string(10, 'b'), std::string(119, 'a')},
      {__LINE__, std::string(117, 'a') + ". ." + std::string(30, 'b'), std::string(117, 'a')},
      // Characters that cannot be seen or are not text.
      {__LINE__, "a\u00A0b.txt", "a_b.txt"},
      {__LINE__, "\u202Etxt.exe", "_txt.exe"},
      {__LINE__, "tab\there\x7f", "tab_here_"},
      {__LINE__, "\xff.txt", "\uFFFD.txt"},
      {__LINE__, "Relatório 2024 (final).pdf", "Relatório 2024 (final).pdf"},
      // Windows opens a device when the part before the first dot is one.
      {__LINE__, "nul.tar.gz", "arquivo.gz"},
      {__LINE__, "com1.tar.gz", "arquivo.gz"},
      {__LINE__, "con .txt", "arquivo.txt"},
      {__LINE__, "CONIN$", "arquivo"},
      {__LINE__, "conout$.log", "arquivo.log"},
      {__LINE__, "COM\u00B9.txt", "arquivo.txt"},
      {__LINE__, "lpt\u00B3", "arquivo"},
      {__LINE__, "aux.", "arquivo"},
      {__LINE__, "nullo.txt", "nullo.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(safeFileName(c.in), c.out);
  }
}

TEST(UniquePath, SkipsTakenNamesAndPartialFiles) {
  fakes::FakeFileSystem disk;
  const std::string dir = fakes::kHomeFolder;
  for (const char* taken : {"foto.jpg", "doc.pdf.part", "arquivo", "arquivo (2).part"}) disk.writeFile(joinPath(dir, taken), "x");
  struct Case {
    int line;
    std::string name, want;
  };
  const Case cases[] = {
      {__LINE__, "foto.jpg", "foto (2).jpg"},
      {__LINE__, "doc.pdf", "doc (2).pdf"},
      {__LINE__, "arquivo", "arquivo (3)"},
      {__LINE__, "novo.txt", "novo.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    auto p = uniquePath(disk, dir, c.name);
    ASSERT_TRUE(p.ok());
    EXPECT_EQ(*p, joinPath(dir, c.want));
  }

  // A folder whose names cannot be tested (here: a file in its place).
  disk.writeFile(joinPath(dir, "um arquivo"), "x");
  auto p = uniquePath(disk, joinPath(dir, "um arquivo"), "novo.txt");
  ASSERT_FALSE(p.ok());
  EXPECT_EQ(p.error().message(), "Não foi possível gravar o arquivo.");
}

// An agent with a viewer, receiving into "Downloads/Lumesdale" of the
// home folder on a disk in memory.
struct Receiver {
  fakes::FakeFacilities os;
  fakes::FakeFileSystem& disk = os.files;
  Agent a{AgentConfig{}, os.take()};
  testsupport::ViewerLink viewer{a};
  const std::string folder = joinPath(joinPath(fakes::kHomeFolder, "Downloads"), "Lumesdale");

  Receiver() { (void)os.env.set(kHomeVariable, fakes::kHomeFolder); }

  std::string path(const std::string& name) const { return joinPath(folder, name); }
  std::string read(const std::string& name) const { return disk.contents(path(name)).value_or("<nenhum>"); }

  void control(const std::string& action, const std::string& name = "", int64_t size = 0) {
    wire::Message m;
    m.Type = "file";
    m.Action = action;
    m.Name = name;
    m.Size = size;
    a.fileControl(m);
  }
  wire::Message reply() {
    auto s = viewer.next();
    EXPECT_TRUE(s);
    if (!s) return {};
    EXPECT_EQ(s->message.Type, "file");
    return s->message;
  }
  std::string errorReply() {
    wire::Message m = reply();
    EXPECT_EQ(m.Action, "error");
    return m.Error;
  }
  std::vector<std::string> stored() const { return disk.names(folder); }
};

TEST(FileReceive, StoresTheFileAndAcknowledgesRunningTotals) {
  Receiver r;
  r.control("begin", "notas.txt", 10);
  wire::Message ready = r.reply();
  EXPECT_EQ(ready.Action, "ready");
  EXPECT_EQ(ready.Name, "notas.txt");
  EXPECT_EQ(r.stored(), std::vector<std::string>{"notas.txt.part"});
  for (std::string chunk : {"abc", "defg", "hij"}) r.a.fileChunk(chunk);
  for (int64_t total : {3, 7, 10}) {
    wire::Message ack = r.reply();
    EXPECT_EQ(ack.Action, "ack");
    EXPECT_EQ(ack.Size, total);
  }
  r.control("end");
  wire::Message done = r.reply();
  EXPECT_EQ(done.Action, "done");
  EXPECT_EQ(done.Name, "notas.txt");
  EXPECT_EQ(done.Text, r.folder);
  EXPECT_EQ(done.Size, 10);
  EXPECT_EQ(r.stored(), std::vector<std::string>{"notas.txt"});
  EXPECT_EQ(r.read("notas.txt"), "abcdefghij");
  EXPECT_EQ(r.a.status().Text, "notas.txt");

  // The same name again gets a number.
  r.control("begin", "notas.txt", 0);
  EXPECT_EQ(r.reply().Name, "notas (2).txt");
}

TEST(FileReceive, ANameTakenDuringTheTransferGivesTheNextFreeName) {
  Receiver r;
  r.control("begin", "foto.jpg", 3);
  EXPECT_EQ(r.reply().Name, "foto.jpg");
  // Another program stores files of both names meanwhile.
  r.disk.writeFile(r.path("foto.jpg"), "outra");
  r.disk.writeFile(r.path("foto (2).jpg"), "mais uma");
  r.a.fileChunk("abc");
  EXPECT_EQ(r.reply().Size, 3);
  r.control("end");
  wire::Message done = r.reply();
  EXPECT_EQ(done.Action, "done");
  EXPECT_EQ(done.Name, "foto (3).jpg");
  EXPECT_EQ(done.Size, 3);
  EXPECT_EQ(r.stored(), (std::vector<std::string>{"foto (2).jpg", "foto (3).jpg", "foto.jpg"}));
  EXPECT_EQ(r.read("foto (3).jpg"), "abc");
  EXPECT_EQ(r.read("foto.jpg"), "outra");
  EXPECT_EQ(r.read("foto (2).jpg"), "mais uma");
  EXPECT_EQ(r.a.status().Text, "foto (3).jpg");
}

TEST(FileReceive, EmptyFileIsStoredAndDoneHasNoSize) {
  Receiver r;
  r.control("begin", "vazio.bin");
  EXPECT_EQ(r.reply().Action, "ready");
  r.control("end");
  auto s = r.viewer.next();
  ASSERT_TRUE(s);
  EXPECT_EQ(s->message.Action, "done");
  EXPECT_EQ(s->payload.find("\"size\""), std::string::npos) << s->payload;
  EXPECT_EQ(r.stored(), std::vector<std::string>{"vazio.bin"});
}

TEST(FileReceive, AnnouncedSizeLimit) {
  struct Case {
    int line;
    int64_t size;
    bool accepted;
  };
  const Case cases[] = {
      {__LINE__, 0, true},
      {__LINE__, 4294967296, true},
      {__LINE__, 4294967297, false},
      {__LINE__, -1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    Receiver r;
    r.control("begin", "grande.iso", c.size);
    wire::Message m = r.reply();
    if (c.accepted) {
      EXPECT_EQ(m.Action, "ready");
      r.control("cancel");
      EXPECT_TRUE(r.viewer.quiet()) << "cancel has no reply";
    } else {
      EXPECT_EQ(m.Error, "Arquivo grande demais (limite de 4 GB).");
    }
    EXPECT_TRUE(r.stored().empty());
  }
}

TEST(FileReceive, DiscardsFilesThatDoNotMatchTheirAnnouncement) {
  {
    SCOPED_TRACE("a frame past the size, even partly fitting");
    Receiver r;
    r.control("begin", "a.txt", 4);
    (void)r.reply();
    r.a.fileChunk("abc");
    EXPECT_EQ(r.reply().Size, 3);
    r.a.fileChunk("de");
    EXPECT_EQ(r.errorReply(), "O arquivo veio maior que o anunciado e foi descartado.");
    EXPECT_TRUE(r.stored().empty());
    r.a.fileChunk("x");  // nothing is being received any more
    r.control("end");
    EXPECT_TRUE(r.viewer.quiet());
  }
  {
    SCOPED_TRACE("end before every byte came");
    Receiver r;
    r.control("begin", "b.txt", 5);
    (void)r.reply();
    r.a.fileChunk("abcd");
    (void)r.reply();
    r.control("end");
    EXPECT_EQ(r.errorReply(), "O arquivo chegou incompleto e foi descartado.");
    EXPECT_TRUE(r.stored().empty());
    EXPECT_EQ(r.a.status().Text, "");
  }
}

TEST(FileReceive, SecondBeginIsRefusedAndTheFirstGoesOn) {
  Receiver r;
  r.control("begin", "um.txt", 2);
  (void)r.reply();
  r.control("begin", "dois.txt", 2);
  EXPECT_EQ(r.errorReply(), "Já há um arquivo sendo recebido.");
  r.a.fileChunk("ok");
  EXPECT_EQ(r.reply().Size, 2);
  r.control("end");
  EXPECT_EQ(r.reply().Name, "um.txt");
  EXPECT_EQ(r.stored(), std::vector<std::string>{"um.txt"});
}

TEST(FileReceive, IgnoresWhatIsNotPartOfATransfer) {
  Receiver r;
  r.a.fileChunk("solto");
  r.control("end");
  r.control("cancel");
  r.control("pause", "x.txt", 1);
  EXPECT_TRUE(r.viewer.quiet());
}

TEST(FileReceive, DropLeavesNoPartialFile) {
  Receiver r;
  r.control("begin", "c.txt", 9);
  (void)r.reply();
  r.a.fileChunk("abc");
  (void)r.reply();
  {
    std::shared_ptr<IncomingFile> dropped;
    {
      std::lock_guard lock(r.a.mu);
      dropped = r.a.dropFileLocked();
      EXPECT_EQ(r.a.dropFileLocked(), nullptr);  // an empty slot: nothing
      // Nothing touches the disk while mu is held: a slow disk must not
      // stall status, panel and tray behind it.
      EXPECT_EQ(r.stored(), std::vector<std::string>{"c.txt.part"});
    }
    ASSERT_NE(dropped, nullptr);
    EXPECT_EQ(r.stored(), std::vector<std::string>{"c.txt.part"});
  }  // the last holder lets go: closed and deleted
  EXPECT_TRUE(r.stored().empty());
  r.a.fileChunk("def");
  EXPECT_TRUE(r.viewer.quiet());
}

TEST(FileReceive, FolderThatCannotBeMadeIsReported) {
  Receiver r;
  r.disk.writeFile(joinPath(fakes::kHomeFolder, "Downloads"), "a file in the way");
  r.control("begin", "d.txt", 1);
  EXPECT_EQ(r.errorReply(), "Não foi possível criar a pasta de recebidos.");
  (void)r.os.env.unset(kHomeVariable);
  r.control("begin", "d.txt", 1);
  EXPECT_EQ(r.errorReply(), "Não foi possível criar a pasta de recebidos.");
}

TEST(ReceiveDir, IsLumesdaleInTheHomeDownloads) {
  fakes::FakeEnvironment env;
  for (bool setButEmpty : {false, true}) {
    SCOPED_TRACE(setButEmpty);
    if (setButEmpty) (void)env.set(kHomeVariable, "");
    Result<std::string> home = defaultHomeDir(env);
    ASSERT_FALSE(home.ok());
    EXPECT_EQ(home.error().message(), "pasta do usuário desconhecida");
    EXPECT_FALSE(defaultReceiveDir(env).ok());
  }
  (void)env.set(kHomeVariable, fakes::kHomeFolder);
  EXPECT_EQ(defaultHomeDir(env).value(), fakes::kHomeFolder);
  EXPECT_EQ(defaultReceiveDir(env).value(), joinPath(joinPath(fakes::kHomeFolder, "Downloads"), "Lumesdale"));
}

}  // namespace
}  // namespace agent
