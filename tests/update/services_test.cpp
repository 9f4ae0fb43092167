// Registry value helpers, StripFileName and the process check by image name.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/process.h"
#include "platform/registry.h"
#include "update/common/paths.h"
#include "update/common/process_check.h"
#include "update/common/registry_values.h"

namespace {

// Runs the update programs' small services against the real platform layer and checks both their
// results and what a failed call leaves behind. The registry tests write values under one key of
// the current user, read them back with different bounds and types, and delete the key at the end.
// The path test is a table of pure string cases. The process test starts real sleep programs and
// asks for them by image name, so it depends on the order of spawn, check, kill and wait.
constexpr const char* kKey = "Software\\PomlyUpdateTest";
constexpr auto kHive = platform::Hive::CurrentUser;

TEST(RegistryValues, StringsFitTheReaderOrCountAsAbsent) {
  ASSERT_TRUE(update::WriteRegString(kHive, kKey, "s259", std::string(259, 'x')));
  ASSERT_TRUE(update::WriteRegString(kHive, kKey, "s260", std::string(260, 'x')));
  ASSERT_TRUE(update::WriteRegString(kHive, kKey, "wide", "\xC3\xA9t\xC3\xA9"));  // 3 UTF-16 units
  std::string text = "untouched";
  // The bound counts the terminating null: 260 characters need 261 units and fail at 260, while
  // 259 need exactly 260 and pass.
  EXPECT_FALSE(update::ReadRegString(kHive, kKey, "s260", 260, text));
  EXPECT_EQ(text, "untouched");
  EXPECT_TRUE(update::ReadRegString(kHive, kKey, "s259", 260, text));
  EXPECT_EQ(text.size(), 259u);
  EXPECT_FALSE(update::ReadRegString(kHive, kKey, "s259", 259, text));
  EXPECT_TRUE(update::ReadRegString(kHive, kKey, "s259", 1000, text)) << "the reader's own bound is 260";
  // The bound is in UTF-16 units, not bytes: the text is 5 bytes of UTF-8 but 3 units, so 4 with
  // the null is enough and 3 is not.
  EXPECT_FALSE(update::ReadRegString(kHive, kKey, "wide", 3, text));
  EXPECT_TRUE(update::ReadRegString(kHive, kKey, "wide", 4, text));
  EXPECT_FALSE(update::ReadRegString(kHive, kKey, "S259", 260, text)) << "names are exact";
  EXPECT_FALSE(update::ReadRegString(kHive, "Software\\NoSuchKey", "s259", 260, text));
  platform::RegDeleteKey(kHive, kKey);
}

TEST(RegistryValues, DwordsOnlyFromDwordValues) {
  // All bits set is an ordinary value here, so success has to come from the return value and not
  // from a reserved number.
  ASSERT_TRUE(update::WriteRegDword(kHive, kKey, "d", 0xFFFFFFFFu));
  ASSERT_TRUE(update::WriteRegString(kHive, kKey, "s", "7"));
  uint32_t value = 1;
  EXPECT_TRUE(update::ReadRegDword(kHive, kKey, "d", value));
  EXPECT_EQ(value, 0xFFFFFFFFu);
  // Set back to 1 so that the check after the two failed reads shows that neither wrote to the
  // output.
  value = 1;
  EXPECT_FALSE(update::ReadRegDword(kHive, kKey, "s", value));
  EXPECT_FALSE(update::ReadRegDword(kHive, kKey, "D", value));
  EXPECT_EQ(value, 1u);
  std::string text;
  EXPECT_FALSE(update::ReadRegString(kHive, kKey, "d", 260, text));
  platform::RegDeleteKey(kHive, kKey);
}

TEST(StripFileName, CutsAtTheLastSeparator) {
  // The index is where the cut was made, which is also the length kept: in the first case the last
  // backslash is character 22. 0 means that nothing was cut.
  const struct {
    const char* path;
    const char* stripped;
    size_t index;
  } cases[] = {
      {"C:\\Program Files\\Pomly\\PomlyUpdate", "C:\\Program Files\\Pomly", 22},
      {"/opt/pomly/bin/", "/opt/pomly/bin", 14},
      {"a\\b/c", "a\\b", 3},
      {"name", "name", 0},
      {"/name", "/name", 0},  // the first character is not looked at
      {"", "", 0},
  };
  for (const auto& c : cases) {
    // StripFileName shortens its argument in place, so each case works on its own copy.
    std::string path = c.path;
    EXPECT_EQ(update::StripFileName(path), c.index) << c.path;
    EXPECT_EQ(path, c.stripped) << c.path;
  }
}

TEST(IsProcessRunning, MatchesTheImageNameOfThisUsersProcessesOnThisMachine) {
  // A program of another machine root is not seen.
  const std::string root = getenv("POMLY_SYSROOT");
  setenv("POMLY_SYSROOT", (root + "-elsewhere").c_str(), 1);
  platform::ProcessId other = 0;
  const bool spawned = platform::SpawnProcess("/bin/sleep", {"30"}, &other);
  // Put back before the ASSERT, which returns from the test on failure, and before the lookup,
  // which must run under the original root.
  setenv("POMLY_SYSROOT", root.c_str(), 1);
  ASSERT_TRUE(spawned);
  EXPECT_FALSE(update::IsProcessRunning("sleep", update::ImageMatch::Exact));
  // Ended and waited for, so that the later matches cannot come from this first process.
  platform::KillProcess(other);
  int code = 0;
  EXPECT_EQ(platform::WaitProcess(other, 5000, &code), platform::WaitResult::Exited);

  platform::ProcessId pid = 0;
  ASSERT_TRUE(platform::SpawnProcess("/bin/sleep", {"30"}, &pid));
  EXPECT_TRUE(update::IsProcessRunning("sleep", update::ImageMatch::Exact));
  EXPECT_TRUE(update::IsProcessRunning("sle", update::ImageMatch::Prefix));
  EXPECT_FALSE(update::IsProcessRunning("sle", update::ImageMatch::Exact));
  EXPECT_FALSE(update::IsProcessRunning("Sleep", update::ImageMatch::Prefix)) << "case counts";
  // Every name starts with the empty string, so an empty prefix has to be refused explicitly or it
  // would match any process.
  EXPECT_FALSE(update::IsProcessRunning("", update::ImageMatch::Prefix));
  EXPECT_FALSE(update::IsProcessRunning("no-such-pomly-program", update::ImageMatch::Prefix));
  platform::KillProcess(pid);
  EXPECT_EQ(platform::WaitProcess(pid, 5000, &code), platform::WaitResult::Exited);
}

}  // namespace
