// Tests of the data directory: its place under the shared application data, its mode and the user part.
#include "core/data_directory.h"

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "platform/process_info.h"
#include "platform/roots.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// Checks which folder InitDataDirectory picks and prepares for a user, with FakeUserName supplying
// whatever name these globals hold. A call creates the folder, makes it the current directory and
// stores it for DataDirectory(). That state belongs to the process and outlives a test, so each
// test sets the name it needs or clears the directory first.
std::string g_fakeUser;
bool g_fakeUserReadable = true;

bool FakeUserName(std::string& name) {
  if (!g_fakeUserReadable) return false;
  name = g_fakeUser;
  return true;
}

std::string QelJex() { return platform::RootPath(platform::Root::CommonAppData) + "/QEL_JEX"; }

class DataDirectoryTest : public ::testing::Test {
 protected:
  // Otherwise a test that makes the name unreadable would take the user folder away from the tests
  // after it.
  void TearDown() override { g_fakeUserReadable = true; }
};

TEST_F(DataDirectoryTest, IsAPrivateFolderPerUserAndTheCurrentDirectory) {
  g_fakeUser = "alice";
  const std::string expected = QelJex() + "/alice/";
  // Searching backwards from position 0 can match only there, which makes this a prefix test.
  EXPECT_EQ(expected.rfind(pomly_test::SysRoot(), 0), 0u) << "stays under the test's machine root";

  EXPECT_EQ(InitDataDirectory(FakeUserName), expected);
  EXPECT_EQ(DataDirectory(), expected);
  EXPECT_TRUE(DataDirectoryReady());
  EXPECT_TRUE(fs::is_directory(expected));
  // The mask keeps the nine permission bits, so the mode must be exactly 0700.
  EXPECT_EQ(fs::status(expected).permissions() & fs::perms::all, fs::perms::owner_all);
  // Compares the folders themselves, because the two paths may be spelled differently, for example
  // by the trailing slash.
  EXPECT_TRUE(fs::equivalent(fs::current_path(), expected));

  // Running again over existing folders is fine and gives the same answer.
  EXPECT_EQ(InitDataDirectory(FakeUserName), expected);
}

TEST_F(DataDirectoryTest, WithoutAUserNameItIsQelJexItself) {
  g_fakeUserReadable = false;
  EXPECT_EQ(InitDataDirectory(FakeUserName), QelJex() + "/");
  EXPECT_EQ(DataDirectory(), QelJex() + "/");
  EXPECT_TRUE(fs::equivalent(fs::current_path(), QelJex()));
}

TEST_F(DataDirectoryTest, AUserNameThatCannotNameAFolderIsLeftOut) {
  // The last name is one over the 255 bytes that common file systems allow; 255 itself is accepted
  // below.
  for (const std::string& name : {std::string(), std::string("."), std::string(".."), std::string("../escape"),
                                  std::string("a/b"), std::string(256, 'u')}) {
    SCOPED_TRACE(name);
    g_fakeUser = name;
    EXPECT_EQ(InitDataDirectory(FakeUserName), QelJex() + "/");
  }
  // Joined unchecked, "../escape" would have landed here, beside QEL_JEX.
  EXPECT_FALSE(fs::exists(platform::RootPath(platform::Root::CommonAppData) + "/escape"));
  g_fakeUser = std::string(255, 'u');
  EXPECT_EQ(InitDataDirectory(FakeUserName), QelJex() + "/" + g_fakeUser + "/");
}

TEST_F(DataDirectoryTest, TheProcessUserNamesTheFolderByDefault) {
  std::string user;
  ASSERT_TRUE(platform::UserName(user));
  EXPECT_EQ(InitDataDirectory(), QelJex() + "/" + user + "/");
}

TEST_F(DataDirectoryTest, IsEmptyBeforeStartUpSoNamesStayRelative) {
  // Earlier tests in the same process may have set the directory already.
  ClearDataDirectory();
  EXPECT_FALSE(DataDirectoryReady());
  EXPECT_EQ(DataDirectory(), "");
}

TEST_F(DataDirectoryTest, ModuleDirectoryIsTheFolderOfTheTestProgram) {
  const std::string folder = ModuleDirectory();
  ASSERT_FALSE(folder.empty());
  EXPECT_NE(folder.back(), '/');
  EXPECT_TRUE(fs::equivalent(folder, fs::canonical("/proc/self/exe").parent_path()));
}

}  // namespace
