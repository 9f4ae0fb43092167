// The update check: which registry states start the updater, with what, and the updater-running test.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "engine/update_check.h"
#include "interfaces/decoder_plugin.h"
#include "platform/file.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "tests/support/temp_dir.h"

namespace services_test {
namespace {

// Runs UpdateCheckThread and IsUpdaterRunning against registry values that each test writes under
// kUpdateKey. The date, the start action and the updater's folder reach the check through an
// UpdateCheckEnvironment. The first two tests pass a fixed date and a start callback that only
// records, so a result depends on the registry alone; the last two start real processes. What the
// check reports is read back from its return value, the recorded start and the log lines.
class RecordingLog final : public JEX_IEngineInterface {
 public:
  void ShowStreamingIndicator(int32_t, void*, uint32_t) override {}
  void Log(const char* category, const char* text) override { lines.push_back(std::string(category) + ": " + text); }
  std::vector<std::string> lines;
};

class UpdateCheckTest : public ::testing::Test {
 protected:
  // The key is shared by all these tests, so it is removed on both sides: values left by an
  // interrupted run can't decide a result.
  void SetUp() override { platform::RegDeleteKey(platform::Hive::LocalMachine, kUpdateKey); }
  void TearDown() override { platform::RegDeleteKey(platform::Hive::LocalMachine, kUpdateKey); }
  // The start callback keeps a pointer to the fixture, so the environment must not outlive the
  // test. Program and arguments land in one flat list, program first.
  UpdateCheckEnvironment Environment(uint32_t today) {
    UpdateCheckEnvironment environment;
    environment.today = [today] { return today; };
    environment.start = [this](const std::string& program, const std::vector<std::string>& arguments) {
      started.push_back(program);
      for (const std::string& argument : arguments) started.push_back(argument);
      return true;
    };
    environment.moduleDirectory = "/opt/pomly/";
    return environment;
  }
  // A negative value writes nothing, which leaves the value absent; int64_t keeps -1 apart from
  // every uint32_t value.
  void Set(const char* name, int64_t value) {
    if (value >= 0) platform::RegSetDword(platform::Hive::LocalMachine, kUpdateKey, name, static_cast<uint32_t>(value));
  }

  RecordingLog log;
  std::vector<std::string> started;
};

TEST_F(UpdateCheckTest, RegistryStatesThatStartTheUpdater) {
  struct Case {
    const char* name;
    int64_t doUpdate, last, next;  // -1: absent
    uint32_t today;
    bool starts;
  };
  // Dates are subtracted as plain yyyymmdd numbers: 20240201 - 20240131 = 70, which reaches 7
  // although one day has passed. A difference equal to the interval is enough (1 against 1), and a
  // future date gives 5, below 7, where an unsigned subtraction would wrap to a huge number.
  const Case cases[] = {
      {"no values", -1, -1, -1, 20240305, false},
      {"DOUPDATE 0", 0, -1, -1, 20240305, false},
      {"DOUPDATE 2", 2, -1, -1, 20240305, false},
      {"never updated", 1, -1, -1, 20240305, true},
      {"updated today", 1, 20240305, -1, 20240305, false},
      {"a day later, interval 1", 1, 20240304, -1, 20240305, true},
      {"within the interval", 1, 20240301, 7, 20240305, false},
      {"across a month's end the numbers differ by 70", 1, 20240131, 7, 20240201, true},
      {"a last update in the future counts by distance", 1, 20240310, 7, 20240305, false},
  };
  for (const Case& test : cases) {
    // Deleting first drops the previous row's values; creating the key again makes "no values" an
    // existing but empty key.
    platform::RegDeleteKey(platform::Hive::LocalMachine, kUpdateKey);
    platform::RegCreateKey(platform::Hive::LocalMachine, kUpdateKey);
    Set("DOUPDATE", test.doUpdate);
    Set("LASTUPDATE", test.last);
    Set("NEXTUPDATE", test.next);
    started.clear();
    EXPECT_EQ(UpdateCheckThread(&log, Environment(test.today)), test.starts) << test.name;
    if (test.starts) {
      EXPECT_EQ(started, (std::vector<std::string>{"/opt/pomly/PomlyUpdate", "-s"})) << test.name;
    } else {
      EXPECT_TRUE(started.empty()) << test.name;
    }
  }
}

TEST_F(UpdateCheckTest, OnlyDwordValuesCountAndEveryLineGoesToTheLog) {
  platform::RegSetString(platform::Hive::LocalMachine, kUpdateKey, "DOUPDATE", "1");
  EXPECT_FALSE(UpdateCheckThread(&log, Environment(20240305)));
  Set("DOUPDATE", 1);
  Set("LASTUPDATE", 20240101);
  // Read as a number, 999999 would exceed the difference of 204 and stop the start; ignored, it
  // leaves the interval at 1, as the log shows.
  platform::RegSetString(platform::Hive::LocalMachine, kUpdateKey, "NEXTUPDATE", "999999");
  log.lines.clear();
  EXPECT_TRUE(UpdateCheckThread(&log, Environment(20240305)));
  EXPECT_EQ(log.lines, (std::vector<std::string>{"PomlyUpdate: Last Update : 20240101",
                                                 "PomlyUpdate: Current : 20240305",
                                                 "PomlyUpdate: Next Update : 1 days",
                                                 "PomlyUpdate: execute /opt/pomly/PomlyUpdate -s",
                                                 "PomlyUpdate: execute success."}));
}

TEST_F(UpdateCheckTest, AFailedStartSaysWhy) {
  Set("DOUPDATE", 1);
  pomly_test::TempDir folder;
  UpdateCheckEnvironment environment = PlatformUpdateCheckEnvironment();
  environment.moduleDirectory = folder.Path();
  EXPECT_FALSE(UpdateCheckThread(&log, environment));
  // Stops the test before size() - 2 can wrap around on a shorter log.
  ASSERT_GE(log.lines.size(), 2u);
  EXPECT_EQ(log.lines[log.lines.size() - 2], "PomlyUpdate: execute failed.");
  EXPECT_EQ(log.lines.back(), "PomlyUpdate: The specified file was not found.");
  // Here the folder itself is absent, not just the program in it, and the message differs.
  environment.moduleDirectory = folder.Path() + "/missing folder";
  log.lines.clear();
  EXPECT_FALSE(UpdateCheckThread(&log, environment));
  EXPECT_EQ(log.lines.back(), "PomlyUpdate: The specified path was not found.");
}

TEST_F(UpdateCheckTest, AStandInUpdaterIsSeenWhileItRuns) {
  // A copy of sleep named like the updater, in a folder with a space in its name: started by argv, no shell.
  pomly_test::TempDir folder;
  const std::string dir = folder.Path() + "/Program Files";
  ASSERT_TRUE(platform::CreateDirectory(dir));
  const std::string program = dir + "/PomlyUpdate";
  std::filesystem::copy_file("/bin/sleep", program);
  std::filesystem::permissions(program, std::filesystem::perms::owner_all);
  EXPECT_FALSE(IsUpdaterRunning());
  platform::ProcessId pid = 0;
  // The copy sleeps for 5 seconds: long enough to be seen, yet it ends by itself if the test stops
  // early.
  ASSERT_TRUE(platform::SpawnProcess(program, {"5"}, &pid));
  EXPECT_TRUE(IsUpdaterRunning());
  platform::KillProcess(pid);
  int code = 0;
  // The kill only requests the end; waiting for it keeps the last check from still finding the
  // process.
  platform::WaitProcess(pid, 5000, &code);
  EXPECT_FALSE(IsUpdaterRunning());
}

}  // namespace
}  // namespace services_test
