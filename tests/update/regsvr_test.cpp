// pomly-regsvr started as the updater starts it: exit 0 only when the library's own registration succeeded.
#include <gtest/gtest.h>

#include "platform/file.h"
#include "tests/support/temp_dir.h"
#include "update/common/run_and_wait.h"
#include "update/regsvr/regsvr.h"

namespace {

TEST(Regsvr, ExitCodeFollowsTheLibrarysAnswer) {
  pomly_test::TempDir dir;
  const std::string library = dir.File("lib module.so");
  // The module is copied so that the ".registered" file lands in the temporary folder. The blank
  // in its name checks that the path reaches pomly-regsvr as one argument.
  ASSERT_TRUE(pomly_test::WriteFileBytes(library, pomly_test::ReadFileBytes(POMLY_REGSVR_MODULE)));

  update::RunResult done = update::RunAndWait(POMLY_REGSVR, {library, "/s"});
  EXPECT_TRUE(done.Succeeded());
  EXPECT_EQ(pomly_test::ReadFileBytes(library + ".registered"), "yes");
  update::RunResult refused = update::RunAndWait(POMLY_REGSVR, {library, "/u", "/s"});
  EXPECT_TRUE(refused.ended);
  EXPECT_EQ(refused.exitCode, update::kRegsvrFailed);

  // These cases can run in the test's own process, as none gets as far as a library's
  // registration. "/bin/true" exists but cannot be loaded as a library, and reaching that answer
  // shows that "/S" is accepted like "/s".
  const struct {
    std::vector<std::string> arguments;
    int exit;
  } cases[] = {
      {{"/s"}, update::kRegsvrUsage},
      {{"relative.so", "/s"}, update::kRegsvrUsage},
      {{library, library, "/s"}, update::kRegsvrUsage},
      {{dir.File("missing.so"), "/s"}, update::kRegsvrCannotLoad},
      {{"/bin/true", "/S"}, update::kRegsvrCannotLoad},
  };
  for (const auto& c : cases) EXPECT_EQ(update::RegsvrMain(c.arguments), c.exit) << c.arguments[0];
}

}  // namespace
