// Bounded runs: exit codes count, a program that outlives the wait is left running and is not a success.
#include <gtest/gtest.h>

#include "platform/process.h"
#include "update/common/run_and_wait.h"

namespace {

TEST(RunAndWait, ReportsStartEndAndExitCode) {
  const struct {
    const char* program;
    std::vector<std::string> arguments;
    bool started, ended, succeeded;
    int exitCode;
  } cases[] = {
      {"/bin/true", {}, true, true, true, 0},
      {"/bin/sh", {"-c", "exit 3"}, true, true, false, 3},
      {"/no/such/program", {}, false, false, false, 0},
      {"true", {}, false, false, false, 0},  // never searched for in folders
  };
  for (const auto& c : cases) {
    const update::RunResult r = update::RunAndWait(c.program, c.arguments, 5000);
    EXPECT_EQ(r.started, c.started) << c.program;
    EXPECT_EQ(r.ended, c.ended) << c.program;
    EXPECT_EQ(r.Succeeded(), c.succeeded) << c.program;
    EXPECT_EQ(r.exitCode, c.exitCode) << c.program;
  }
}

TEST(RunAndWait, LeavesALongRunAlone) {
  const update::RunResult r = update::RunAndWait("/bin/sh", {"-c", "exec sleep 30"}, 200);
  EXPECT_TRUE(r.started);
  EXPECT_FALSE(r.ended);
  EXPECT_FALSE(r.Succeeded());
  ASSERT_TRUE(platform::KillProcess(r.pid)) << "still running";
  int code = 0;
  EXPECT_EQ(platform::WaitProcess(r.pid, 5000, &code), platform::WaitResult::Exited);
}

}  // namespace
