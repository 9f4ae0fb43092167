// Ending this user's processes of one program file: only that file's processes of this machine root end; a
// program that merely has the same name, and the caller, stay.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "platform/process.h"
#include "platform/process_table.h"
#include "tests/support/temp_dir.h"

namespace {

// A copy of the system's sleep program under the given path, so /proc names that path as the executable.
bool CopySleep(const std::string& path) {
  const std::string bytes = pomly_test::ReadFileBytes("/bin/sleep");
  return !bytes.empty() && pomly_test::WriteFileBytes(path, bytes) && chmod(path.c_str(), 0700) == 0;
}

TEST(ProcessTableTest, EndsTheProcessesOfOneProgramFileAndSparesNamesakes) {
  pomly_test::TempDir engineDir;
  pomly_test::TempDir otherDir;
  const std::string engine = engineDir.File("Pomly");
  const std::string namesake = otherDir.File("Pomly");
  ASSERT_TRUE(CopySleep(engine));
  ASSERT_TRUE(CopySleep(namesake));
  platform::ProcessId first = 0, second = 0, other = 0;
  ASSERT_TRUE(platform::SpawnProcess(engine, {"30"}, &first));
  ASSERT_TRUE(platform::SpawnProcess(engine, {"30"}, &second));
  ASSERT_TRUE(platform::SpawnProcess(namesake, {"30"}, &other));
  // Wait until the children run the copies (not the spawning program any more).
  for (int i = 0; i < 500 && (platform::ProcessExecutable(first) != engine ||
                              platform::ProcessExecutable(second) != engine);
       ++i) {
    int running = 0;
    platform::WaitProcess(first, 2, &running);
  }

  EXPECT_EQ(platform::TerminateUserProcessesOf(engine, 2000), 2);
  int code = 0;
  EXPECT_EQ(platform::WaitProcess(first, 5000, &code), platform::WaitResult::Exited);
  EXPECT_EQ(code, 128 + 15);
  EXPECT_EQ(platform::WaitProcess(second, 5000, &code), platform::WaitResult::Exited);
  EXPECT_EQ(platform::WaitProcess(other, 0, &code), platform::WaitResult::TimedOut);

  EXPECT_EQ(platform::TerminateUserProcessesOf("Pomly", 100), 0);  // not an absolute path
  EXPECT_EQ(platform::TerminateUserProcessesOf(engineDir.File("missing"), 100), 0);
  EXPECT_EQ(platform::TerminateUserProcessesOf(platform::ProcessExecutable(platform::CurrentProcessId()), 100), 0);
  platform::KillProcess(other);
  platform::WaitProcess(other, 5000, &code);
}

}  // namespace
