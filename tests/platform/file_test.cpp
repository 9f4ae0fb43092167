// Files and folders: open modes, reading and writing, positions, folders, the current directory, fault injection.
#include "platform/file.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"

namespace {

using namespace platform;
namespace fs = std::filesystem;
using pomly_test::ReadFileBytes;
using pomly_test::WriteFileBytes;

// An ASSERT in a helper returns from the helper only, so the calling test goes on after a short
// write.
void WriteText(FileHandle file, const std::string& text) {
  ASSERT_EQ(FileWrite(file, text.data(), text.size()), static_cast<int64_t>(text.size()));
}

std::string ReadAll(FileHandle file) {
  std::string out;
  char buffer[7];  // small, so that reads take several calls
  int64_t n;
  while ((n = FileRead(file, buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<size_t>(n));
  // The loop ends on 0 at the end of the file and on -1 for a failure; this tells the two apart.
  EXPECT_EQ(n, 0);
  return out;
}

TEST(File, OpenModesCreateKeepTruncateAndAppend) {
  pomly_test::TempDir dir;
  std::string path = dir.File("a.txt");

  // Neither Read nor ReadWrite creates a missing file, and the failed attempts leave nothing
  // behind.
  EXPECT_EQ(FileOpen(path, OpenMode::Read), kNoFile);
  EXPECT_EQ(FileOpen(path, OpenMode::ReadWrite), kNoFile);
  EXPECT_FALSE(FileExists(path));

  {
    // Each handle lives in its own block, so it is closed before the contents are checked by path.
    UniqueFile f(FileOpen(path, OpenMode::ReadWriteNew));
    ASSERT_TRUE(f.IsOpen());
    WriteText(f.Get(), "hello world");
  }
  {
    UniqueFile f(FileOpen(path, OpenMode::ReadWriteNew));  // kept, not truncated
    ASSERT_TRUE(f.IsOpen());
    EXPECT_EQ(ReadAll(f.Get()), "hello world");
  }
  {
    UniqueFile f(FileOpen(path, OpenMode::Append));
    ASSERT_TRUE(f.IsOpen());
    // The seek itself succeeds and reports 0, yet append mode moves every write to the end.
    ASSERT_EQ(FileSeek(f.Get(), 0, SeekFrom::Begin), 0);
    WriteText(f.Get(), "!");  // still lands at the end
  }
  EXPECT_EQ(ReadFileBytes(path), "hello world!");
  {
    UniqueFile f(FileOpen(path, OpenMode::ReadWrite));
    ASSERT_TRUE(f.IsOpen());
    // A ReadWrite open starts at position 0 without truncating, so this replaces just the first
    // byte.
    WriteText(f.Get(), "J");
  }
  EXPECT_EQ(ReadFileBytes(path), "Jello world!");
  {
    UniqueFile f(FileOpen(path, OpenMode::CreateWrite));
    ASSERT_TRUE(f.IsOpen());
    // The old 12 bytes are gone as soon as the file is opened, before anything is written.
    EXPECT_EQ(FileSize(f.Get()), 0);
    char c;
    EXPECT_EQ(FileRead(f.Get(), &c, 1), -1);  // write only
    WriteText(f.Get(), "new");
  }
  EXPECT_EQ(ReadFileBytes(path), "new");
  {
    UniqueFile f(FileOpen(path, OpenMode::Read));
    ASSERT_TRUE(f.IsOpen());
    EXPECT_EQ(FileWrite(f.Get(), "x", 1), -1);  // read only
  }
}

TEST(File, NewFilesGetTheGivenPermissionsAndFoldersDoNotOpen) {
  pomly_test::TempDir dir;
  UniqueFile f(FileOpen(dir.File("log"), OpenMode::Append, 0600));
  ASSERT_TRUE(f.IsOpen());
  // The mask keeps only the permission bits. The usual umasks clear group and other bits, which
  // 0600 does not set, so the comparison is exact.
  EXPECT_EQ(fs::status(dir.File("log")).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  // POSIX allows a folder to be opened for reading, so FileOpen has to refuse it explicitly.
  EXPECT_EQ(FileOpen(dir.Path(), OpenMode::Read), kNoFile);
  EXPECT_EQ(FileOpen("", OpenMode::Read), kNoFile);
}

TEST(File, SeekTellSizeSyncAndPath) {
  pomly_test::TempDir dir;
  std::string path = dir.File("data.bin");
  UniqueFile f(FileOpen(path, OpenMode::ReadWriteNew));
  ASSERT_TRUE(f.IsOpen());
  WriteText(f.Get(), "0123456789");
  EXPECT_EQ(FileTell(f.Get()), 10);
  EXPECT_EQ(FileSize(f.Get()), 10);
  EXPECT_TRUE(FileSync(f.Get()));
  EXPECT_EQ(FileSeek(f.Get(), 3, SeekFrom::Begin), 3);
  EXPECT_EQ(FileSeek(f.Get(), 2, SeekFrom::Current), 5);
  char buffer[3] = {};
  // The read covers positions 5 to 7 and leaves the position at 8.
  EXPECT_EQ(FileRead(f.Get(), buffer, 3), 3);
  EXPECT_EQ(std::string(buffer, 3), "567");
  // One byte before the end of ten is position 9, so the next read asks for three bytes and gets
  // one, and the one after that gets 0.
  EXPECT_EQ(FileSeek(f.Get(), -1, SeekFrom::End), 9);
  EXPECT_EQ(FileRead(f.Get(), buffer, 3), 1);
  EXPECT_EQ(FileRead(f.Get(), buffer, 3), 0);
  // From position 10 this would land at -10, before the start of the file, so it fails.
  EXPECT_EQ(FileSeek(f.Get(), -20, SeekFrom::Current), -1);
  // Seeking past the end and writing leaves a hole of zeros.
  EXPECT_EQ(FileSeek(f.Get(), 12, SeekFrom::Begin), 12);
  WriteText(f.Get(), "x");
  EXPECT_EQ(FileSize(f.Get()), 13);
  // The explicit length 13 is needed because the literal contains nuls: ten digits, two zeros for
  // the hole at 10 and 11, then the x.
  EXPECT_EQ(ReadFileBytes(path), std::string("0123456789\0\0x", 13));

  // The expected path is made canonical because the temporary folder may be reached through a
  // symbolic link.
  EXPECT_EQ(FilePathOf(f.Get()), fs::canonical(path).string());
  ASSERT_TRUE(RenameFile(path, dir.File("moved.bin")));
  // The same open handle now reports the new name, so the path has to be looked up from the handle
  // and not remembered from the open.
  EXPECT_EQ(FilePathOf(f.Get()), fs::canonical(dir.File("moved.bin")).string());
}

TEST(File, ClosedOrMissingHandlesFail) {
  EXPECT_FALSE(FileClose(kNoFile));
  char c;
  EXPECT_EQ(FileRead(kNoFile, &c, 1), -1);
  EXPECT_EQ(FileWrite(kNoFile, &c, 1), -1);
  EXPECT_EQ(FileSeek(kNoFile, 0, SeekFrom::Begin), -1);
  EXPECT_EQ(FileTell(kNoFile), -1);
  EXPECT_EQ(FileSize(kNoFile), -1);
  EXPECT_FALSE(FileSync(kNoFile));
  EXPECT_EQ(FilePathOf(kNoFile), "");
}

TEST(File, ExistsDeleteAndRename) {
  pomly_test::TempDir dir;
  std::string a = dir.File("a"), b = dir.File("b");
  ASSERT_TRUE(WriteFileBytes(a, "A"));
  ASSERT_TRUE(WriteFileBytes(b, "B"));
  EXPECT_TRUE(FileExists(a));
  EXPECT_FALSE(DirectoryExists(a));
  EXPECT_FALSE(FileExists(dir.Path()));
  EXPECT_TRUE(DirectoryExists(dir.Path()));

  EXPECT_TRUE(RenameFile(a, b));  // replaces b
  EXPECT_FALSE(FileExists(a));
  EXPECT_EQ(ReadFileBytes(b), "A");
  // The first rename already moved a away, so there is no source left.
  EXPECT_FALSE(RenameFile(a, b));

  EXPECT_TRUE(DeleteFile(b));
  EXPECT_FALSE(FileExists(b));
  EXPECT_FALSE(DeleteFile(b));
}

TEST(File, CreateDirectoriesLikeMkdirP) {
  pomly_test::TempDir dir;
  // The doubled and the trailing slash must not count as folders with empty names.
  std::string deep = dir.File("one//two/three/");
  EXPECT_FALSE(CreateDirectory(dir.File("x/y")));  // parent missing
  EXPECT_TRUE(CreateDirectories(deep, 0700));
  EXPECT_TRUE(DirectoryExists(dir.File("one/two/three")));
  // The mode applies to the folders created on the way, not only to the last one.
  EXPECT_EQ(fs::status(dir.File("one/two")).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_TRUE(CreateDirectories(deep));  // already there
  EXPECT_TRUE(CreateDirectory(dir.File("one")));

  ASSERT_TRUE(WriteFileBytes(dir.File("file"), ""));
  // An existing name counts as success only when it is a folder; a file of that name makes the
  // call fail.
  EXPECT_FALSE(CreateDirectory(dir.File("file")));
  EXPECT_FALSE(CreateDirectories(dir.File("file/sub")));
  EXPECT_FALSE(CreateDirectories(""));
}

TEST(File, CurrentDirectoryFollowsSetCurrentDirectory) {
  pomly_test::TempDir dir;
  // The current directory is shared by the whole process, so it is saved here and restored at the
  // end, before the temporary folder goes away.
  std::string before = CurrentDirectory();
  ASSERT_FALSE(before.empty());
  ASSERT_TRUE(SetCurrentDirectory(dir.Path()));
  EXPECT_EQ(CurrentDirectory(), fs::canonical(dir.Path()).string());
  // Relative paths now resolve inside the folder.
  { UniqueFile f(FileOpen("rel.txt", OpenMode::CreateWrite)); }
  EXPECT_TRUE(FileExists(dir.File("rel.txt")));
  // A failed change is tried while inside the folder; the old directory is then restored by its
  // saved path.
  EXPECT_FALSE(SetCurrentDirectory(dir.File("missing")));
  ASSERT_TRUE(SetCurrentDirectory(before));
}

// The hook is a plain function and cannot capture anything, so the handle it should refuse is kept
// in a global.
FileHandle g_failing = kNoFile;
// Returning true lets the call through; only writes to the chosen handle are refused.
bool FailWritesOfOneFile(FileHandle file, bool isWrite) { return !(isWrite && file == g_failing); }

TEST(File, GatheredWritesAtAnOffsetLeaveThePosition) {
  pomly_test::TempDir dir;
  UniqueFile file(FileOpen(dir.File("pieces"), OpenMode::ReadWriteNew));
  ASSERT_TRUE(file.IsOpen());
  ASSERT_EQ(FileWrite(file.Get(), "0123456789", 10), 10);
  // A null piece is accepted when its length is 0 and adds nothing; the same null with length 1 is
  // refused below.
  const FilePiece pieces[3] = {{"ab", 2}, {nullptr, 0}, {"cde", 3}};
  // The five bytes replace positions 3 to 7, turning 0123456789 into 012abcde89.
  ASSERT_TRUE(FileWriteAt(file.Get(), 3, pieces, 3));
  EXPECT_EQ(FileTell(file.Get()), 10) << "the position does not move";
  // Writing three bytes at 12 in a file of ten leaves zeros at 10 and 11 and makes it 15 bytes
  // long.
  ASSERT_TRUE(FileWriteAt(file.Get(), 12, pieces + 2, 1)) << "past the end: the gap reads as zeros";
  EXPECT_EQ(pomly_test::ReadFileBytes(dir.File("pieces")), std::string("012abcde89\0\0cde", 15));
  const FilePiece missing{nullptr, 1};
  EXPECT_FALSE(FileWriteAt(file.Get(), 0, &missing, 1));
  EXPECT_FALSE(FileWriteAt(kNoFile, 0, pieces, 1));
}

TEST(File, FaultHookFailsTheCallsItRefuses) {
  pomly_test::TempDir dir;
  UniqueFile f(FileOpen(dir.File("f"), OpenMode::ReadWriteNew));
  UniqueFile other(FileOpen(dir.File("g"), OpenMode::ReadWriteNew));
  ASSERT_TRUE(f.IsOpen() && other.IsOpen());
  g_failing = f.Get();
  SetFileFaultHook(&FailWritesOfOneFile);
  EXPECT_EQ(FileWrite(f.Get(), "abc", 3), -1);
  EXPECT_EQ(FileWrite(other.Get(), "abc", 3), 3);
  char c;
  EXPECT_EQ(FileRead(f.Get(), &c, 1), 0);  // reads still pass, at the end of the empty file
  // The hook applies to file calls everywhere, so it is removed before the test ends.
  SetFileFaultHook(nullptr);
  EXPECT_EQ(FileWrite(f.Get(), "abc", 3), 3);
  // A size of 3 shows that the refused write left no bytes and did not move the position.
  EXPECT_EQ(FileSize(f.Get()), 3);
}

TEST(File, UniqueFileMovesAndReleases) {
  pomly_test::TempDir dir;
  UniqueFile a(FileOpen(dir.File("u"), OpenMode::CreateWrite));
  ASSERT_TRUE(a.IsOpen());
  FileHandle raw = a.Get();
  UniqueFile b(std::move(a));
  EXPECT_FALSE(a.IsOpen());
  EXPECT_EQ(b.Get(), raw);
  // Release hands the handle over without closing it, so the caller has to close it.
  FileHandle released = b.Release();
  EXPECT_FALSE(b.IsOpen());
  // Success here shows that neither the move nor the release had closed the file.
  EXPECT_TRUE(FileClose(released));
}

}  // namespace
