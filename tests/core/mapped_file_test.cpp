// Tests of the mapped file: sizes, growth and reopening, the exclusive lock with its retries, and failures.
#include "core/mapped_file.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "core/data_directory.h"
#include "core/logger.h"
#include "platform/clock.h"
#include "platform/mapped_region.h"
#include "tests/support/temp_dir.h"

namespace {

constexpr uint32_t kKiB = 1024;

class MemoryMappedTest : public ::testing::Test {
 protected:
  std::string Folder() const { return m_dir.Path() + "/"; }
  std::string FilePath() const { return m_dir.File("store.bin"); }


  pomly_test::TempDir m_dir;
};

void Fill(MemoryMapped& map) {
  for (uint32_t i = 0; i < map.Size(); ++i) map.Data()[i] = static_cast<uint8_t>(i * 7 + 3);
}

bool HoldsPattern(const MemoryMapped& map, uint32_t length) {
  for (uint32_t i = 0; i < length; ++i) {
    if (map.Data()[i] != static_cast<uint8_t>(i * 7 + 3)) return false;
  }
  return true;
}

TEST_F(MemoryMappedTest, NewFileIsCreatedAtTheRequestedSize) {
  MemoryMapped map(Folder());
  ASSERT_EQ(map.CreateMemMappedFile(u"store.bin", 100 * kKiB), 1);
  EXPECT_TRUE(map.IsMapped());
  EXPECT_EQ(map.Size(), 100 * kKiB);
  EXPECT_EQ(map.Name(), u"store.bin");
  Fill(map);
  map.Close();
  EXPECT_FALSE(map.IsMapped());
  EXPECT_EQ(map.Size(), 0u);

  // Stores through the view are in the file.
  std::string bytes = pomly_test::ReadFileBytes(FilePath());
  ASSERT_EQ(bytes.size(), 100 * kKiB);
  EXPECT_EQ(static_cast<uint8_t>(bytes[1000]), static_cast<uint8_t>(1000 * 7 + 3));
}

TEST_F(MemoryMappedTest, ExistingLargerFileIsMappedWhole) {
  std::string bytes(150 * kKiB, '\0');
  bytes[150 * kKiB - 1] = 'z';
  ASSERT_TRUE(pomly_test::WriteFileBytes(FilePath(), bytes));
  MemoryMapped map(Folder());
  ASSERT_EQ(map.CreateMemMappedFile(u"store.bin", 100 * kKiB), 1);
  EXPECT_EQ(map.Size(), 150 * kKiB);
  EXPECT_EQ(map.Data()[150 * kKiB - 1], 'z');
}

TEST_F(MemoryMappedTest, GrowDoublesAndKeepsTheContents) {
  MemoryMapped map(Folder());
  ASSERT_EQ(map.CreateMemMappedFile(u"store.bin", 64 * kKiB), 1);
  Fill(map);
  ASSERT_EQ(map.Grow(), 1);
  EXPECT_EQ(map.Size(), 128 * kKiB);
  EXPECT_TRUE(HoldsPattern(map, 64 * kKiB));
  EXPECT_EQ(map.Data()[128 * kKiB - 1], 0);
  map.Data()[128 * kKiB - 1] = 0x42;  // the new part is writable
  map.Close();
  EXPECT_EQ(pomly_test::ReadFileBytes(FilePath()).size(), 128 * kKiB);
}

TEST_F(MemoryMappedTest, WritesThroughTheFileShowInTheViewAndStayInsideIt) {
  MemoryMapped map(Folder());
  const platform::FilePiece none{nullptr, 0};
  EXPECT_FALSE(map.WriteAt(0, &none, 1)) << "nothing mapped";
  EXPECT_TRUE(map.Flush()) << "nothing to put on the disk";
  // Past the writeback step, so that writeback is started while the writes go on.
  const uint32_t size = MemoryMapped::kWritebackStep + 4 * 1024 * kKiB;
  ASSERT_EQ(map.CreateMemMappedFile(u"store.bin", size), 1);
  const platform::FilePiece pieces[2] = {{"head", 4}, {"payload", 7}};
  ASSERT_TRUE(map.WriteAt(100, pieces, 2));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(map.Data()) + 100, 11), "headpayload");
  std::string bulk(MemoryMapped::kWritebackStep + 1024, '\0');
  for (size_t i = 0; i < bulk.size(); ++i) bulk[i] = static_cast<char>(i * 13 + 5);
  const platform::FilePiece whole{bulk.data(), bulk.size()};
  ASSERT_TRUE(map.WriteAt(4096, &whole, 1));
  EXPECT_EQ(std::memcmp(map.Data() + 4096, bulk.data(), bulk.size()), 0);
  map.Data()[50] = 'v';  // a store through the view goes with the same flush
  EXPECT_FALSE(map.WriteAt(size - 3, pieces, 1)) << "the range passes the mapping";
  EXPECT_TRUE(map.Flush());
  map.Close();
  const std::string bytes = pomly_test::ReadFileBytes(FilePath());
  ASSERT_EQ(bytes.size(), size);
  EXPECT_EQ(bytes.substr(100, 11), "headpayload");
  EXPECT_EQ(bytes[50], 'v');
  EXPECT_TRUE(bytes.compare(4096, bulk.size(), bulk) == 0);
  EXPECT_EQ(bytes.substr(size - 3), std::string(3, '\0'));
}

TEST_F(MemoryMappedTest, ReopenNeverShrinksTheFile) {
  MemoryMapped map(Folder());
  ASSERT_EQ(map.CreateMemMappedFile(u"store.bin", 64 * kKiB), 1);
  Fill(map);
  ASSERT_EQ(map.Reopen(16 * kKiB), 1);
  EXPECT_EQ(map.Size(), 64 * kKiB);
  EXPECT_TRUE(HoldsPattern(map, 64 * kKiB));
  ASSERT_EQ(map.Reopen(200 * kKiB), 1);
  EXPECT_EQ(map.Size(), 200 * kKiB);
  EXPECT_TRUE(HoldsPattern(map, 64 * kKiB));
}

TEST_F(MemoryMappedTest, SecondOpenerGivesUpWhileTheFileIsHeld) {
  MemoryMapped first(Folder());
  ASSERT_EQ(first.CreateMemMappedFile(u"store.bin", 16 * kKiB), 1);
  first.Data()[0] = 0x77;

  MemoryMapped second(Folder());
  second.SetOpenRetry(3, 1);
  EXPECT_EQ(second.CreateMemMappedFile(u"store.bin", 16 * kKiB), 0);
  EXPECT_FALSE(second.IsMapped());
  EXPECT_EQ(second.Size(), 0u);
  EXPECT_EQ(first.Data()[0], 0x77);  // the holder is untouched

  first.Close();
  EXPECT_EQ(second.CreateMemMappedFile(u"store.bin", 16 * kKiB), 1);
  EXPECT_EQ(second.Data()[0], 0x77);
}

TEST_F(MemoryMappedTest, SecondOpenerWaitsUntilTheHolderLetsGo) {
  MemoryMapped first(Folder());
  ASSERT_EQ(first.CreateMemMappedFile(u"store.bin", 16 * kKiB), 1);

  MemoryMapped second(Folder());
  second.SetOpenRetry(100000, 2);
  std::atomic<bool> done{false};
  int result = 99;
  std::thread opener([&] {
    result = second.CreateMemMappedFile(u"store.bin", 16 * kKiB);
    done = true;
  });
  platform::SleepMs(30);
  // It cannot have finished: the file is still held.
  EXPECT_FALSE(done.load());
  first.Close();
  opener.join();
  EXPECT_EQ(result, 1);
  EXPECT_TRUE(second.IsMapped());
}

TEST_F(MemoryMappedTest, ReopeningItsOwnFileDoesNotLockItselfOut) {
  MemoryMapped map(Folder());
  map.SetOpenRetry(3, 1);
  ASSERT_EQ(map.CreateMemMappedFile(u"store.bin", 16 * kKiB), 1);
  EXPECT_EQ(map.CreateMemMappedFile(u"store.bin", 16 * kKiB), 1);
  EXPECT_EQ(map.Reopen(16 * kKiB), 1);
}

TEST_F(MemoryMappedTest, FullDiskIsAnErrorAndLeavesTheObjectEmpty) {
  platform::SetFileReserveFaultHook([](platform::FileHandle, uint64_t) { return ENOSPC; });
  MemoryMapped map(Folder());
  map.SetOpenRetry(3, 1);
  int result = map.CreateMemMappedFile(u"store.bin", 64 * kKiB);
  platform::SetFileReserveFaultHook(nullptr);
  EXPECT_EQ(result, -1);
  EXPECT_FALSE(map.IsMapped());
  EXPECT_EQ(map.Size(), 0u);

  // The file was let go: it opens again at once.
  MemoryMapped other(Folder());
  other.SetOpenRetry(1, 0);
  EXPECT_EQ(other.CreateMemMappedFile(u"store.bin", 64 * kKiB), 1);
}

TEST_F(MemoryMappedTest, NamesFilesInTheDataDirectoryAndLogsFailures) {
  InitDataDirectory();
  JEX_Logger logger;
  {
    MemoryMapped map;
    ASSERT_EQ(map.CreateMemMappedFile(u"mapped_default.bin", 4 * kKiB), 1);
    EXPECT_EQ(pomly_test::ReadFileBytes(DataDirectory() + "mapped_default.bin").size(), 4 * kKiB);
  }
  platform::SetFileReserveFaultHook([](platform::FileHandle, uint64_t) { return ENOSPC; });
  MemoryMapped map;
  int result = map.CreateMemMappedFile(u"mapped_default.bin", 64 * kKiB);
  platform::SetFileReserveFaultHook(nullptr);
  EXPECT_EQ(result, -1);
  std::string log = pomly_test::ReadFileBytes(DataDirectory() + "pomly_log.log");
  EXPECT_NE(log.find("[0103] : Memory Map Error [Create/Open FileMapping: "), std::string::npos) << log;
  EXPECT_NE(log.find("mapped_default.bin"), std::string::npos) << log;
}

TEST_F(MemoryMappedTest, EmptyFileWithoutSizeCannotBeMapped) {
  MemoryMapped map(Folder());
  map.SetOpenRetry(3, 1);
  EXPECT_EQ(map.CreateMemMappedFile(u"store.bin", 0), -1);
  EXPECT_FALSE(map.IsMapped());
  // Growing nothing stays a failure, not a crash.
  EXPECT_EQ(map.Grow(), -1);
  EXPECT_EQ(map.CreateMemMappedFile(u"", 16), 0);
}

TEST_F(MemoryMappedTest, MappingNameBelongsToTheConstructingThread) {
  MemoryMapped here(Folder());
  MemoryMapped hereToo(Folder());
  EXPECT_EQ(here.MappingName().rfind("JexMappedFile", 0), 0u);
  EXPECT_GT(here.MappingName().size(), std::strlen("JexMappedFile"));
  EXPECT_EQ(here.MappingName(), hereToo.MappingName());

  std::string there;
  std::thread other([&] { there = MemoryMapped(Folder()).MappingName(); });
  other.join();
  EXPECT_NE(here.MappingName(), there);

  std::string before = here.MappingName();
  ASSERT_EQ(here.CreateMemMappedFile(u"store.bin", 4 * kKiB), 1);
  EXPECT_EQ(here.MappingName(), before);
}

}  // namespace
