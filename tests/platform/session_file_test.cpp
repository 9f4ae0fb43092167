// Session files in the runtime folder when something else stands at their names or holds their lock.
#include "platform/session_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "platform/clock.h"
#include "platform/file.h"
#include "tests/support/temp_dir.h"

namespace {

bool AppendX(const std::string& name) {
  return platform::UpdateSessionFile(name, [](std::string& text) {
    text += "x";
    return true;
  });
}

// A FIFO or a link at the file's name or at its lock's: nothing waits on the FIFO, nothing is written through the
// link, and the change is made in a plain file of its own.
TEST(SessionFile, AFifoOrALinkInPlaceIsReplacedWithoutWaitingOrFollowingIt) {
  pomly_test::TempDir outside;
  const std::string target = outside.File("target");
  struct Case {
    const char* what;
    const char* suffix;
    bool fifo;
  };
  int index = 0;
  for (const Case& c : {Case{"FIFO as the file", "", true}, Case{"FIFO as the lock", ".lock", true},
                        Case{"FIFO as the temporary", ".new", true}, Case{"link as the file", "", false},
                        Case{"link as the lock", ".lock", false}}) {
    SCOPED_TRACE(c.what);
    const std::string name = "test_session_" + std::to_string(++index);
    const std::string file = platform::RuntimeFilePath(name);
    ASSERT_FALSE(file.empty());
    ASSERT_TRUE(pomly_test::WriteFileBytes(target, "theirs"));
    const std::string put = file + c.suffix;
    ASSERT_EQ(c.fifo ? mkfifo(put.c_str(), 0600) : symlink(target.c_str(), put.c_str()), 0);
    const uint64_t start = platform::MonotonicMilliseconds();
    EXPECT_TRUE(AppendX(name));
    EXPECT_LT(platform::MonotonicMilliseconds() - start, 10000u);  // no wait on a FIFO (a hang otherwise)
    EXPECT_EQ(pomly_test::ReadFileBytes(target), "theirs");
    struct stat info;
    ASSERT_EQ(lstat(file.c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    EXPECT_EQ(pomly_test::ReadFileBytes(file), "x");
  }
}

// A lock another holder keeps costs a bounded wait and a change given up; once let go, changes go on.
TEST(SessionFile, ALockHeldElsewhereCostsABoundedWaitThenTheChangeGoesOn) {
  const std::string file = platform::RuntimeFilePath("test_session_held");
  ASSERT_TRUE(AppendX("test_session_held"));
  const int held = open((file + ".lock").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(flock(held, LOCK_EX), 0);  // another open description: excluded as another process would be
  const uint64_t start = platform::MonotonicMilliseconds();
  EXPECT_FALSE(AppendX("test_session_held"));
  const uint64_t waited = platform::MonotonicMilliseconds() - start;
  EXPECT_GE(waited, platform::kSessionLockWaitMs);
  EXPECT_LT(waited, 10000u);
  close(held);
  EXPECT_TRUE(AppendX("test_session_held"));
  EXPECT_EQ(pomly_test::ReadFileBytes(file), "xx");
}

}  // namespace
