// Tests of file mappings, disk-block reservation and exclusive file locks.
#include "platform/mapped_region.h"

#include <cerrno>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "platform/file.h"
#include "platform/file_lock.h"
#include "tests/support/temp_dir.h"

namespace {

using platform::FileLockResult;
using platform::OpenMode;
using platform::UniqueFile;

// Runs disk reservation, file mapping and exclusive locking against one real file in a temporary
// directory. A test opens the file through an owning handle, sizes it by reservation or with bytes
// written beforehand, then maps it, watches its size or competes for its lock. gtest builds a
// fresh fixture for each test, so handles and mappings do not carry over. Failures come back as
// errno values with 0 for success, except the lock calls, which have their own result type.
class MappedRegionTest : public ::testing::Test {
 protected:
  std::string Path() const { return m_dir.File("region.bin"); }
  // The default mode has to accept a file that already exists: the lock test opens the same path
  // twice and needs both handles.
  UniqueFile Open(OpenMode mode = OpenMode::ReadWriteNew) const { return UniqueFile(platform::FileOpen(Path(), mode)); }

  pomly_test::TempDir m_dir;
};

TEST_F(MappedRegionTest, ReserveExtendsTheFileAndNeverShrinksIt) {
  UniqueFile file = Open();
  ASSERT_TRUE(file.IsOpen());
  EXPECT_EQ(platform::FileReserve(file.Get(), 8192), 0);
  EXPECT_EQ(platform::FileSize(file.Get()), 8192);
  // Asking for less than the present 8192 bytes succeeds and changes nothing, so a caller need not
  // compare sizes first.
  EXPECT_EQ(platform::FileReserve(file.Get(), 100), 0);
  EXPECT_EQ(platform::FileSize(file.Get()), 8192);
  EXPECT_EQ(platform::FileReserve(file.Get(), 0), 0);
}

TEST_F(MappedRegionTest, StoresReachTheFile) {
  UniqueFile file = Open();
  ASSERT_EQ(platform::FileReserve(file.Get(), 4096), 0);
  platform::MappedRegion region;
  ASSERT_EQ(region.Map(file.Get(), 4096), 0);
  file.Reset();  // the mapping outlives the handle
  ASSERT_TRUE(region.IsMapped());
  EXPECT_EQ(region.Size(), 4096u);
  // Offset 4090 plus 6 bytes ends exactly at 4096, the end of the mapping; a longer text would
  // write past it.
  std::memcpy(region.Data() + 4090, "mapped", 6);
  EXPECT_EQ(region.Flush(), 0);

  // Only one object may own the mapping; if the source still held it, both destructors would unmap
  // the same pages.
  platform::MappedRegion moved(std::move(region));
  EXPECT_FALSE(region.IsMapped());
  EXPECT_EQ(moved.Data()[4090], 'm');
  moved.Unmap();
  EXPECT_FALSE(moved.IsMapped());
  EXPECT_EQ(pomly_test::ReadFileBytes(Path()).substr(4090), "mapped");
}

TEST_F(MappedRegionTest, FailuresAnswerTheSystemError) {
  ASSERT_TRUE(pomly_test::WriteFileBytes(Path(), std::string(4096, 'a')));
  UniqueFile readOnly = Open(OpenMode::Read);
  ASSERT_TRUE(readOnly.IsOpen());
  EXPECT_NE(platform::FileReserve(readOnly.Get(), 8192), 0);
  EXPECT_EQ(platform::FileSize(readOnly.Get()), 4096);

  platform::MappedRegion region;
  EXPECT_EQ(region.Map(readOnly.Get(), 4096), EACCES);
  EXPECT_FALSE(region.IsMapped());
  UniqueFile file = Open();
  EXPECT_EQ(region.Map(file.Get(), 0), EINVAL);
  EXPECT_EQ(region.Map(platform::kNoFile, 4096), EBADF);
  EXPECT_FALSE(region.IsMapped());
  EXPECT_EQ(region.Size(), 0u);
  EXPECT_EQ(region.Flush(), 0);  // nothing mapped, nothing to write
  EXPECT_FALSE(platform::MappingErrorText(ENOSPC).empty());
}

TEST_F(MappedRegionTest, ReserveFaultHookStandsInForAFullDisk) {
  UniqueFile file = Open();
  // The hook answers by requested size: 4096 gets 0 and the real reservation goes ahead, while
  // 8192 gets ENOSPC and the file stays at 4096.
  platform::SetFileReserveFaultHook([](platform::FileHandle, uint64_t size) { return size > 4096 ? ENOSPC : 0; });
  EXPECT_EQ(platform::FileReserve(file.Get(), 4096), 0);
  EXPECT_EQ(platform::FileReserve(file.Get(), 8192), ENOSPC);
  platform::SetFileReserveFaultHook(nullptr);
  EXPECT_EQ(platform::FileSize(file.Get()), 4096);
}

TEST_F(MappedRegionTest, ExclusiveLockBelongsToOneOpenOfTheFile) {
  UniqueFile first = Open();
  UniqueFile second = Open();
  ASSERT_TRUE(first.IsOpen() && second.IsOpen());
  EXPECT_EQ(platform::TryLockFileExclusive(first.Get()), FileLockResult::Locked);
  EXPECT_EQ(platform::TryLockFileExclusive(first.Get()), FileLockResult::Locked);  // taking it again is fine
  // A lock kept per process, like a POSIX record lock, would be granted here, since both handles
  // belong to this process.
  EXPECT_EQ(platform::TryLockFileExclusive(second.Get()), FileLockResult::Busy);
  EXPECT_TRUE(platform::UnlockFile(first.Get()));
  EXPECT_EQ(platform::TryLockFileExclusive(second.Get()), FileLockResult::Locked);
  EXPECT_EQ(platform::TryLockFileExclusive(first.Get()), FileLockResult::Busy);
  second.Reset();  // closing gives the lock back
  EXPECT_EQ(platform::TryLockFileExclusive(first.Get()), FileLockResult::Locked);
  EXPECT_EQ(platform::TryLockFileExclusive(platform::kNoFile), FileLockResult::Failed);
}

}  // namespace
