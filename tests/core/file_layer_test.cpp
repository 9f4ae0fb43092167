// Tests of the file layer: reads, sizes, names of open files, failure lines, whole-file reads and threads.
#include "core/file_layer.h"

#include <atomic>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/data_directory.h"
#include "core/logger.h"
#include "platform/console.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// Runs the file layer on files in a temporary folder and checks both its results and the log lines
// its failures print. SetUp prepares the data directory, sends console output to the recording
// member and turns console logging on; tests then compare ConsoleLines with the exact lines
// expected. The console sink and the fault hook are set outside the fixture's own members, so
// TearDown removes both, or the sink would point to a destroyed console.
class FileLayerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InitDataDirectory();
    platform::SetConsoleSink(&console);
    logger.SetConsoleEnabled(true);
  }
  void TearDown() override {
    platform::SetFileFaultHook(nullptr);
    platform::SetConsoleSink(nullptr);
  }

  // The console lines written so far, without their line feeds.
  std::vector<std::string> ConsoleLines() const {
    std::vector<std::string> lines;
    // Relies on each write being one complete line, whose last character is the line feed.
    for (const auto& write : console.writes) lines.push_back(write.second.substr(0, write.second.size() - 1));
    return lines;
  }

  pomly_test::TempDir dir;
  platform::RecordingConsole console;
  JEX_Logger logger;
};

TEST_F(FileLayerTest, ReadsTellsAndSizesAPlainFile) {
  const std::string path = dir.File("plain.bin");
  ASSERT_TRUE(pomly_test::WriteFileBytes(path, "0123456789"));
  platform::UniqueFile file(platform::FileOpen(path, platform::OpenMode::Read));
  ASSERT_TRUE(file.IsOpen());

  char buffer[16] = {};
  // Asking for the size must not move the read position: the next read still starts at "0123".
  EXPECT_EQ(PlatformFileSize(file.Get()), 10);
  EXPECT_EQ(PlatformReadFile(file.Get(), buffer, 4), 4u);
  EXPECT_EQ(std::string(buffer, 4), "0123");
  EXPECT_EQ(PlatformTell(file.Get()), 4);
  // Asking for 16 bytes with 6 left gives a short read, which is not an error.
  EXPECT_EQ(PlatformReadFile(file.Get(), buffer, 16), 6u);
  EXPECT_EQ(std::string(buffer, 6), "456789");
  // The end of the file returns 0 just as a failed read does; the difference is that it logs
  // nothing, as the last check confirms.
  EXPECT_EQ(PlatformReadFile(file.Get(), buffer, 16), 0u);
  EXPECT_TRUE(console.writes.empty());
}

TEST_F(FileLayerTest, CreateWritesAFreshFileAndAFailedCreateLogsTheWholePath) {
  const std::string path = dir.File("fresh.bin");
  // Longer than the three bytes written later, so leftovers would be visible if creating did not
  // empty the file.
  ASSERT_TRUE(pomly_test::WriteFileBytes(path, "old contents"));
  // Held as a plain handle because PlatformCloseFile is under test and a UniqueFile would close it
  // a second time.
  const platform::FileHandle file = PlatformCreateFile(path);
  ASSERT_NE(file, platform::kNoFile);
  EXPECT_EQ(platform::FileWrite(file, "new", 3), 3);
  EXPECT_TRUE(PlatformCloseFile(file));
  EXPECT_EQ(pomly_test::ReadFileBytes(path), "new");

  // Spaces and UTF-8 bytes must reach the log line unchanged.
  const std::string missing = dir.File("no such folder/\xC3\xA9t\xC3\xA9.bin");
  EXPECT_EQ(PlatformCreateFile(missing), platform::kNoFile);
  EXPECT_EQ(ConsoleLines(),
            std::vector<std::string>{"[Platform  ][0120] : Unable to create file [File " + missing + "]"});
}

TEST_F(FileLayerTest, FailureLinesNameTheWholeFile) {
  const std::string path = dir.File("named file.bin");
  ASSERT_TRUE(pomly_test::WriteFileBytes(path, "x"));
  platform::UniqueFile file(platform::FileOpen(path, platform::OpenMode::Read));
  ASSERT_TRUE(file.IsOpen());
  EXPECT_EQ(FileNameFromHandle(file.Get()), path);

  // Only logs and returns false; it does not touch the file, so a healthy handle serves for the
  // test.
  EXPECT_FALSE(LogFileWriteError(file.Get()));
  EXPECT_FALSE(LogFileSeekError(file.Get()));
  // A hook that returns false makes the read fail although the file is fine. The name lookup for
  // the log line still has to work while it is set.
  platform::SetFileFaultHook([](platform::FileHandle, bool) { return false; });
  char byte = 0;
  EXPECT_EQ(PlatformReadFile(file.Get(), &byte, 1), 0u);
  platform::SetFileFaultHook(nullptr);

  EXPECT_EQ(ConsoleLines(), (std::vector<std::string>{
                                "[Platform  ][0118] : Unable to write file [File: " + path + "]",
                                "[Platform  ][0117] : Unable to seek file [File: " + path + "]",
                                "[Platform  ][0119] : Unable to read file [File: " + path + "]",
                            }));
}

TEST_F(FileLayerTest, BadHandlesFailWithTheirLines) {
  // Relies on no file being open under this number.
  const platform::FileHandle bad = 9999;
  EXPECT_EQ(PlatformTell(bad), -1);
  EXPECT_EQ(PlatformFileSize(bad), -1);
  EXPECT_FALSE(PlatformCloseFile(bad));
  // Yields an empty name without logging, which is why four calls leave three lines.
  EXPECT_EQ(FileNameFromHandle(bad), "");
  EXPECT_EQ(ConsoleLines(), (std::vector<std::string>{
                                "[Platform  ][0116] : Invalid File Pointer [File: ]",
                                "[Platform  ][0115] : Invalid File size [File: ]",
                                "[Platform  ][0121] : Unable to close file [File: ]",
                            }));
}

// The handle is open and valid, yet no name is found for a file of zero bytes. A failure line
// about such a file therefore ends in an empty name.
TEST_F(FileLayerTest, AnEmptyFileHasNoName) {
  const std::string path = dir.File("empty.bin");
  ASSERT_TRUE(pomly_test::WriteFileBytes(path, ""));
  platform::UniqueFile file(platform::FileOpen(path, platform::OpenMode::Read));
  ASSERT_TRUE(file.IsOpen());
  EXPECT_EQ(FileNameFromHandle(file.Get()), "");
}

TEST_F(FileLayerTest, FailureLinesAreDroppedWhileConsoleLoggingIsOff) {
  logger.SetConsoleEnabled(false);
  // Earlier tests may have left lines in this log, so it is compared with its own earlier content,
  // not with an empty file.
  const std::string consoleLog = pomly_test::ReadFileBytes(DataDirectory() + "pomly_console.log");
  EXPECT_EQ(PlatformCreateFile(dir.File("missing/x")), platform::kNoFile);
  EXPECT_EQ(PlatformTell(9999), -1);
  EXPECT_TRUE(console.writes.empty());
  EXPECT_EQ(pomly_test::ReadFileBytes(DataDirectory() + "pomly_console.log"), consoleLog);
}

TEST_F(FileLayerTest, ReadWholeFileReadsSmallFilesAndRefusesHugeOnes) {
  // Filled beforehand to show that a read replaces the old contents and does not append to them.
  std::vector<uint8_t> bytes{1, 2, 3};
  const std::string path = dir.File("shader.txt");
  const std::string text(100000, 's');
  ASSERT_TRUE(pomly_test::WriteFileBytes(path, text));
  EXPECT_EQ(ReadWholeFile(path, bytes), text.size());
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), text);

  // A missing file empties the vector, so stale data cannot be mistaken for a result.
  EXPECT_EQ(ReadWholeFile(dir.File("missing.txt"), bytes), 0u);
  EXPECT_TRUE(bytes.empty());

  ASSERT_TRUE(pomly_test::WriteFileBytes(dir.File("empty.txt"), ""));
  // An empty file also gives 0, so the return value alone does not tell it from a missing or
  // refused one.
  EXPECT_EQ(ReadWholeFile(dir.File("empty.txt"), bytes), 0u);

  // Sparse, so the test costs no disk space.
  const std::string huge = dir.File("huge.bin");
  ASSERT_TRUE(pomly_test::WriteFileBytes(huge, ""));
  // One byte over the limit is enough to be refused.
  fs::resize_file(huge, static_cast<uintmax_t>(kMaxWholeFileSize) + 1);
  EXPECT_EQ(ReadWholeFile(huge, bytes), 0u);
  EXPECT_TRUE(bytes.empty());
  // A single line in total also proves that the missing and the empty file were passed over
  // silently.
  EXPECT_EQ(ConsoleLines(), std::vector<std::string>{"[Platform  ][0115] : Invalid File size [File: " + huge + "]"});

  fs::resize_file(huge, static_cast<uintmax_t>(kMaxWholeFileSize));
  // The limit itself is still allowed. Unlike the sparse file on disk, the vector really takes up
  // this much memory.
  EXPECT_EQ(ReadWholeFile(huge, bytes), static_cast<size_t>(kMaxWholeFileSize));
}

TEST_F(FileLayerTest, ReadWholeFileGivesNothingWhenAReadFails) {
  const std::string path = dir.File("shader.txt");
  ASSERT_TRUE(pomly_test::WriteFileBytes(path, "void main() {}"));
  // Opening and sizing the file still succeed; just the reading fails, and the vector must come
  // back empty instead of partly filled.
  platform::SetFileFaultHook([](platform::FileHandle, bool) { return false; });
  std::vector<uint8_t> bytes;
  EXPECT_EQ(ReadWholeFile(path, bytes), 0u);
  EXPECT_TRUE(bytes.empty());
}

TEST_F(FileLayerTest, StartAndJoinAThread) {
  platform::Thread thread;
  std::atomic<int> runs{0};
  ASSERT_TRUE(StartThread(thread, "replay", [&runs] { runs++; }));
  // A thread object that has not been joined refuses a second start, even if its first function
  // has already returned, so the result does not depend on timing.
  EXPECT_FALSE(StartThread(thread, "replay", [&runs] { runs++; }));
  JoinThread(thread);
  // Exactly one run shows that the refused function was dropped and not queued. The join above
  // makes the count final.
  EXPECT_EQ(runs.load(), 1);
  EXPECT_FALSE(thread.Running());
  // Joining again, with nothing running, must simply return.
  JoinThread(thread);
}

}  // namespace
