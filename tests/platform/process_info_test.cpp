// Facts about the running process.
#include "platform/process_info.h"

#include <filesystem>

#include <gtest/gtest.h>

namespace {

// Checks the program's own path and folder against the file system and against each other, and the
// user name lookup for either outcome.
TEST(ProcessInfo, ProgramPathIsThisTestProgram) {
  std::string path = platform::ProgramPath();
  ASSERT_FALSE(path.empty());
  EXPECT_EQ(path[0], '/');
  EXPECT_TRUE(std::filesystem::is_regular_file(path));
  std::string folder = platform::ProgramDirectory();
  EXPECT_EQ(path, folder + "/" + std::filesystem::path(path).filename().string());
  EXPECT_NE(folder.back(), '/');
}

TEST(ProcessInfo, UserNameIsANameOrLeavesTheStringAlone) {
  // The starting text shows that a failed lookup leaves the caller's string as it was.
  std::string name = "unchanged";
  if (platform::UserName(name)) {
    EXPECT_FALSE(name.empty());
    EXPECT_EQ(name.find('/'), std::string::npos);
  } else {
    EXPECT_EQ(name, "unchanged");
  }
}

}  // namespace
