// Crash dumps: the file name, and a program that crashes leaving a readable dump and dying by its signal.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "platform/fatal_signal.h"
#include "platform/process.h"
#include "tests/support/temp_dir.h"

namespace {

TEST(CrashDumpTest, FileNameKeepsOnlySafeCharactersOfTheHost) {
  struct Case {
    const char* host;
    const char* expected;
  };
  const platform::CrashTime march5{2024, 3, 5, 9, 7, 3};
  const Case cases[] = {
      {"PC1", "PC1-3-5-2024_9-7-3_v1.4.1.9.dmp"},
      {"", "-3-5-2024_9-7-3_v1.4.1.9.dmp"},  // a computer name that could not be read
      {"../x y\x1b[2J", "..xy2J-3-5-2024_9-7-3_v1.4.1.9.dmp"},
  };
  for (const Case& c : cases) EXPECT_EQ(platform::CrashDumpFileName(c.host, march5, "1.4.1.9"), c.expected);
  EXPECT_EQ(platform::CrashDumpFileName("h", {1999, 12, 31, 23, 59, 59}, "1.4.1.9"), "h-12-31-1999_23-59-59_v1.4.1.9.dmp");
}

TEST(CrashDumpTest, CrashingProgramLeavesItsDumpAndDiesBySegv) {
  const char* tools = std::getenv("POMLY_TOOLS_DIR");
  ASSERT_NE(tools, nullptr);
  pomly_test::TempDir folder;
  // The sanitizer leaves the fault to the program's own handler, as the released program has it.
  const char* saved = std::getenv("ASAN_OPTIONS");
  const std::string savedOptions = saved != nullptr ? saved : "";
  setenv("ASAN_OPTIONS", "handle_segv=0:detect_leaks=0", 1);
  platform::ProcessId pid = 0;
  const bool started = platform::SpawnProcess(std::string(tools) + "/pomly_crash_helper", {folder.Path()}, &pid);
  if (saved != nullptr) {
    setenv("ASAN_OPTIONS", savedOptions.c_str(), 1);
  } else {
    unsetenv("ASAN_OPTIONS");
  }
  ASSERT_TRUE(started);
  int exitCode = 0;
  ASSERT_EQ(platform::WaitProcess(pid, 30000, &exitCode), platform::WaitResult::Exited);
  EXPECT_EQ(exitCode, 128 + 11);

  std::vector<std::filesystem::path> dumps;
  for (const auto& entry : std::filesystem::directory_iterator(folder.Path())) dumps.push_back(entry.path());
  ASSERT_EQ(dumps.size(), 1u);
  const std::string name = dumps[0].filename().string();
  EXPECT_TRUE(std::regex_match(name, std::regex(R"([A-Za-z0-9._-]*-\d{1,2}-\d{1,2}-\d{4}_\d{1,2}-\d{1,2}-\d{1,2}_v1\.4\.1\.9\.dmp)")))
      << name;
  EXPECT_EQ(std::filesystem::status(dumps[0]).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  const std::string dump = pomly_test::ReadFileBytes(dumps[0].string());
  EXPECT_NE(dump.find("signal 11 (SIGSEGV)\n"), std::string::npos) << dump.substr(0, 300);
  EXPECT_NE(dump.find("address 0x0000000000000000\n"), std::string::npos);
  EXPECT_NE(dump.find("registers:\n"), std::string::npos);
  EXPECT_NE(dump.find("backtrace:\n  0x"), std::string::npos);
  // The memory map names the program, so the addresses above can be placed.
  const size_t maps = dump.find("maps:\n");
  ASSERT_NE(maps, std::string::npos);
  EXPECT_NE(dump.find("pomly_crash_helper", maps), std::string::npos);
}

}  // namespace
