// The real disk behind the agent's file system: what the fake of the agent
// tests stands in for, checked once here on this platform's own calls.
#include "platform/file_system.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <string>
#include <vector>

#include "platform/file_io.h"
#include "platform/paths.h"
#include "support/temp_folder.h"

namespace platform {
namespace {

#ifndef _WIN32
unsigned modeOf(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 0777 : 0;
}
#endif

std::string readAll(FileReader& r) {
  std::string out;
  char buf[7];
  for (;;) {
    Result<size_t> n = r.read(buf, sizeof buf);
    if (!n.ok() || *n == 0) return out;
    out.append(buf, *n);
  }
}

// The identity file's steps: owner-only folders and files, whole reads,
// replacement by rename, and the errors the identity code tells apart.
TEST(DiskFileSystem, StateFilesAreOwnerOnlyAndReplacedWhole) {
  testsupport::TempFolder tmp;
  std::unique_ptr<FileSystem> disk = makeFileSystem();
  const std::string dir = joinPath(tmp.path("a"), "b");
  ASSERT_TRUE(disk->createPrivateDirs(dir).ok());
  ASSERT_TRUE(disk->createPrivateDirs(dir).ok()) << "an existing folder is left as it is";
  const std::string file = joinPath(dir, "identity.json");
  EXPECT_TRUE(disk->readFile(file).error().is(fileNotFound()));

  ASSERT_TRUE(disk->writePrivateFile(file, "velho").ok());
  ASSERT_TRUE(disk->writePrivateFile(file + ".tmp", "novo").ok());
  ASSERT_TRUE(disk->replaceFile(file + ".tmp", file).ok());
  EXPECT_EQ(disk->readFile(file).value(), "novo");
  EXPECT_EQ(disk->pathState(file + ".tmp"), PathState::kAbsent);
#ifndef _WIN32
  EXPECT_EQ(modeOf(tmp.path("a")), 0700u);
  EXPECT_EQ(modeOf(dir), 0700u);
  EXPECT_EQ(modeOf(file), 0600u);
#endif

  // A folder where a file should be exists, but is not read or written as
  // one; a file where a folder should be stops the folder.
  const std::string folder = joinPath(dir, "pasta");
  ASSERT_TRUE(disk->createPrivateDirs(folder).ok());
  Result<std::string> read = disk->readFile(folder);
  ASSERT_FALSE(read.ok());
  EXPECT_FALSE(read.error().is(fileNotFound())) << read.error().message();
  EXPECT_FALSE(disk->writePrivateFile(folder, "x").ok());
  EXPECT_FALSE(disk->createPrivateDirs(joinPath(file, "sub")).ok());

  ASSERT_TRUE(disk->removeFile(file).ok());
  EXPECT_TRUE(disk->removeFile(file).error().is(fileNotFound()));
}

// The received file's steps: exclusive, owner-only creation, renames that
// never replace.
TEST(DiskFileSystem, NewFilesNeverReplaceAnything) {
  testsupport::TempFolder tmp;
  std::unique_ptr<FileSystem> disk = makeFileSystem();
  const std::string part = tmp.path("notas.txt.part");
  EXPECT_EQ(disk->pathState(part), PathState::kAbsent);
  Result<std::unique_ptr<NewFile>> f = disk->createNewFile(part);
  ASSERT_TRUE(f.ok()) << f.error().message();
  EXPECT_EQ(disk->pathState(part), PathState::kPresent);
  EXPECT_FALSE(disk->createNewFile(part).ok()) << "the name is taken";
  ASSERT_TRUE((*f)->write("abc").ok());
  ASSERT_TRUE((*f)->write("def").ok());
  ASSERT_TRUE((*f)->close().ok());
  EXPECT_TRUE((*f)->close().ok()) << "a second close reports nothing";
#ifndef _WIN32
  EXPECT_EQ(modeOf(part), 0600u);
#endif

  tmp.write("notas.txt", "outra");
  EXPECT_FALSE(disk->renameNoReplace(part, tmp.path("notas.txt")).ok());
  EXPECT_EQ(tmp.read("notas.txt"), "outra");
  ASSERT_TRUE(disk->renameNoReplace(part, tmp.path("notas (2).txt")).ok());
  EXPECT_EQ(tmp.read("notas (2).txt"), "abcdef");
  EXPECT_EQ(disk->pathState(part), PathState::kAbsent);
#ifndef _WIN32
  // A link is a taken name, even when it leads nowhere.
  ASSERT_EQ(symlink("nada", tmp.path("link").c_str()), 0);
  EXPECT_EQ(disk->pathState(tmp.path("link")), PathState::kPresent);
  EXPECT_FALSE(disk->createNewFile(tmp.path("link")).ok());
#endif
}

// Browsing and downloads: listings sorted byte by byte that describe links
// as links, and reads that never wait on what is not a file.
TEST(DiskFileSystem, FoldersListAndFilesOpenWithoutWaiting) {
  testsupport::TempFolder tmp;
  std::unique_ptr<FileSystem> disk = makeFileSystem();
  tmp.write("b.txt", "bb");
  tmp.write("A", "a");
  tmp.write("Ábaco", "");
  tmp.mkdir("z");
  std::vector<std::string> want = {"A", "b.txt", "z", "Ábaco"};
#ifndef _WIN32
  ASSERT_EQ(symlink("z", tmp.path("link").c_str()), 0);
  ASSERT_EQ(mkfifo(tmp.path("fifo").c_str(), 0600), 0);
  want = {"A", "b.txt", "fifo", "link", "z", "Ábaco"};
#endif
  Result<std::vector<FolderEntry>> list = disk->readFolder(tmp.path());
  ASSERT_TRUE(list.ok()) << list.error().message();
  std::vector<std::string> names;
  for (const FolderEntry& e : *list) {
    names.push_back(e.name);
    EXPECT_TRUE(e.infoOk) << e.name;
    const FolderEntry::Kind kind = e.name == "z"                        ? FolderEntry::Kind::kFolder
                                   : e.name == "fifo" || e.name == "link" ? FolderEntry::Kind::kOther
                                                                          : FolderEntry::Kind::kFile;
    EXPECT_EQ(e.kind, kind) << e.name;
    if (e.name == "b.txt") {
      EXPECT_EQ(e.size, 2);
    }
  }
  EXPECT_EQ(names, want);
  EXPECT_FALSE(disk->readFolder(tmp.path("nada")).ok());

  EXPECT_TRUE(disk->isFolder(tmp.path("z")));
  EXPECT_FALSE(disk->isFolder(tmp.path("A")));
  EXPECT_FALSE(disk->isFolder(tmp.path("nada")));

  Result<std::unique_ptr<FileReader>> file = disk->openForReading(tmp.path("b.txt"));
  ASSERT_TRUE(file.ok());
  EXPECT_TRUE((*file)->info()->regular);
  EXPECT_EQ((*file)->info()->size, 2);
  EXPECT_EQ(readAll(**file), "bb");
  std::vector<std::string> notFiles = {tmp.path("z")};
#ifndef _WIN32
  EXPECT_TRUE(disk->isFolder(tmp.path("link"))) << "links are followed";
  notFiles.push_back(tmp.path("fifo"));  // opens without waiting for a writer
#endif
  for (const std::string& p : notFiles) {
    SCOPED_TRACE(p);
    Result<std::unique_ptr<FileReader>> other = disk->openForReading(p);
    ASSERT_TRUE(other.ok()) << other.error().message();
    EXPECT_FALSE((*other)->info()->regular);
  }
  EXPECT_FALSE(disk->openForReading(tmp.path("nada")).ok());
}

}  // namespace
}  // namespace platform
