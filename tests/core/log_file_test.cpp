// Capped log files: appends stay under the limit, the file before is kept as ".old", and only one of those.
#include "core/log_file.h"

#include <string>

#include <gtest/gtest.h>

#include "platform/file.h"
#include "tests/support/temp_dir.h"

namespace {

TEST(LogFileTest, AFileAtItsLimitStartsAgainKeepingOnePreviousFile) {
  pomly_test::TempDir folder;
  const std::string path = folder.File("capped.log");
  const std::string old = path + ".old";
  const std::string line(30, 'a');
  // 30-byte lines under a 100-byte limit: three fit, the fourth begins a new file.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(AppendToCappedFile(path, line, 100));
  EXPECT_EQ(pomly_test::ReadFileBytes(path).size(), 90u);
  EXPECT_FALSE(platform::FileExists(old));

  ASSERT_TRUE(AppendToCappedFile(path, "b", 100));  // 91 bytes: still fits
  ASSERT_TRUE(AppendToCappedFile(path, std::string(30, 'c'), 100));
  EXPECT_EQ(pomly_test::ReadFileBytes(path), std::string(30, 'c'));
  EXPECT_EQ(pomly_test::ReadFileBytes(old), line + line + line + "b");

  // The next start replaces the previous file: two files at most, each within the limit.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(AppendToCappedFile(path, std::string(30, 'd'), 100));
  EXPECT_EQ(pomly_test::ReadFileBytes(path), std::string(30, 'd'));
  EXPECT_EQ(pomly_test::ReadFileBytes(old), std::string(30, 'c') + std::string(60, 'd'));

  // A text larger than the limit still goes out whole, in a file of its own.
  ASSERT_TRUE(AppendToCappedFile(path, std::string(150, 'e'), 100));
  EXPECT_EQ(pomly_test::ReadFileBytes(path), std::string(150, 'e'));
  EXPECT_EQ(pomly_test::ReadFileBytes(old), std::string(30, 'd'));
  ASSERT_TRUE(AppendToCappedFile(path, "f", 100));
  EXPECT_EQ(pomly_test::ReadFileBytes(path), "f");

  EXPECT_FALSE(AppendToCappedFile(folder.File("no/such/folder/x.log"), "x", 100));
}

}  // namespace
