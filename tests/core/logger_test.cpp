// Tests of the logger: line formats, the console flag, colours, the log files and concurrent callers.
#include "core/logger.h"

#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/data_directory.h"
#include "platform/file.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using platform::ConsoleColour;

bool LoggerTesterName(std::string& name) {
  name = "logger-tester";
  return true;
}

class LoggerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InitDataDirectory(LoggerTesterName);
    for (const char* name : {"pomly_log.log", "pomly_test.log", "pomly_console.log"}) {
      std::error_code ec;
      fs::remove_all(DataDirectory() + name, ec);
    }
    platform::SetConsoleSink(&console);
  }
  void TearDown() override { platform::SetConsoleSink(nullptr); }

  // The lines of a log file with their "[hh:mm:ss]: " prefixes checked and removed.
  static std::vector<std::string> FileLines(const std::string& name) {
    static const std::regex prefix(R"(^\[\d\d:\d\d:\d\d\]: )");
    std::vector<std::string> lines;
    std::istringstream in(pomly_test::ReadFileBytes(DataDirectory() + name));
    for (std::string line; std::getline(in, line);) {
      std::smatch m;
      EXPECT_TRUE(std::regex_search(line, m, prefix)) << line;
      lines.push_back(m.empty() ? line : line.substr(m.length(0)));
    }
    return lines;
  }

  static bool Exists(const std::string& name) { return fs::exists(DataDirectory() + name); }

  platform::RecordingConsole console;
  JEX_Logger logger;
};

TEST_F(LoggerTest, InstanceIsTheLatestLoggerUntilItGoes) {
  EXPECT_EQ(JEX_Logger::Instance(), &logger);
  {
    JEX_Logger second;
    EXPECT_EQ(JEX_Logger::Instance(), &second);
  }
  EXPECT_EQ(JEX_Logger::Instance(), nullptr);
}

TEST(LogCodes, TableHoldsSeventySixCodesAndNothingElse) {
  int withText = 0;
  for (uint32_t code = 0; code <= 2000; ++code) withText += LogCodeText(code).empty() ? 0 : 1;
  EXPECT_EQ(withText, 76);
  EXPECT_EQ(LogCodeText(0), "No error");
  EXPECT_EQ(LogCodeText(106), "File is too small.");
  EXPECT_EQ(LogCodeText(110), "Scene reach maximum. Remove oldest scene");
  EXPECT_EQ(LogCodeText(223), "Collector Register Failed");
  EXPECT_EQ(LogCodeText(310), "Unknown error from server login");
  EXPECT_EQ(LogCodeText(604), "Render window initialize or activation failed");
  EXPECT_EQ(LogCodeText(900), "Playlist load error");
  EXPECT_EQ(LogCodeText(105), "");
  EXPECT_EQ(LogCodeText(0xFFFFFFFFu), "");
}

TEST_F(LoggerTest, MainFileLinesCutOrPadTheModuleAndPadTheCode) {
  struct Case {
    const char* module;
    uint32_t code;
    const char* detail;
    const char* line;
  };
  const Case cases[] = {
      {"LoadObjectByID", 111, "id 7", "[LoadObject][0111] : Unable to find object [id 7]"},
      {"Import", 1, "x", "[Import    ][0001] : Misc Info [x]"},
      {"Net", 12345, "big", "[Net       ][12345] :  [big]"},
      {"Import", 105, "d", "[Import    ][0105] :  [d]"},
      {"Import", 150, "d", "[Import    ][0150] :  [d]"},
      {"Import", 1000, "d", "[Import    ][1000] :  [d]"},
      {"", 0, "", "[          ][0000] : No error []"},
  };
  for (const Case& c : cases) logger.LogToFile(c.module, c.code, "%s", c.detail);
  logger.Emit(100, "Import", nullptr, LogSink::MainFile);
  LogMiscInfo("decoder", "opened");
  LogMiscInfo("decoder", nullptr);

  const std::vector<std::string> lines = FileLines("pomly_log.log");
  ASSERT_EQ(lines.size(), std::size(cases) + 3);
  for (size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(lines[i], cases[i].line);
  EXPECT_EQ(lines[7], "[Import    ][0100] : File Info");
  EXPECT_EQ(lines[8], "[decoder   ][0001] : Misc Info [opened]");
  EXPECT_EQ(lines[9], "[decoder   ][0001] : Misc Info");
  EXPECT_TRUE(console.writes.empty());
}

TEST_F(LoggerTest, TestLinesCarryTheTextNeverTheCode) {
  logger.LogTest("Executor", 101, "scene %d", 5);
  logger.Emit(1000, "Executor", nullptr, LogSink::TestFile);
  EXPECT_EQ(FileLines("pomly_test.log"),
            (std::vector<std::string>{"[Executor  ][TEST] : Importing Error [scene 5]", "[Executor  ][TEST] : "}));
  EXPECT_FALSE(Exists("pomly_log.log"));
}

TEST_F(LoggerTest, ConsoleFlagOffLeavesNoTraceOfLogWhileFileLinesStillGo) {
  ASSERT_FALSE(logger.ConsoleEnabled());
  logger.Log("Import", 101, "lost %s", "line");
  EXPECT_TRUE(console.writes.empty());
  EXPECT_TRUE(console.colourChanges.empty());
  EXPECT_FALSE(Exists("pomly_console.log"));

  logger.LogToFile("Import", 101, "kept");
  logger.LogTest("Import", 101, "kept");
  EXPECT_EQ(FileLines("pomly_log.log"), std::vector<std::string>{"[Import    ][0101] : Importing Error [kept]"});
  EXPECT_EQ(FileLines("pomly_test.log"), std::vector<std::string>{"[Import    ][TEST] : Importing Error [kept]"});
}

TEST_F(LoggerTest, ConsoleLinesAreMirroredIntoTheConsoleLog) {
  logger.SetConsoleEnabled(true);
  logger.Log("Platform", 114, "File Handle : %.8X", 0xABu);
  logger.Emit(300, "Server", nullptr, LogSink::Console);

  ASSERT_EQ(console.writes.size(), 2u);
  EXPECT_EQ(console.writes[0].second, "[Platform  ][0114] : Unable to read Zip Data [File Handle : 000000AB]\n");
  EXPECT_EQ(console.writes[1].second, "[Server    ][0300] : Server Info\n");
  EXPECT_EQ(FileLines("pomly_console.log"),
            (std::vector<std::string>{"[Platform  ][0114] : Unable to read Zip Data [File Handle : 000000AB]",
                                      "[Server    ][0300] : Server Info"}));
  EXPECT_FALSE(Exists("pomly_log.log"));
}

TEST_F(LoggerTest, ColourFollowsTheCodeAndFallsBackToWhiteAfterEveryLine) {
  struct Case {
    uint32_t code;
    ConsoleColour colour;
  };
  const Case cases[] = {
      {606, ConsoleColour::BrightYellow}, {608, ConsoleColour::White},     {100, ConsoleColour::White},
      {200, ConsoleColour::White},        {300, ConsoleColour::BrightGreen}, {101, ConsoleColour::BrightRed},
      {199, ConsoleColour::BrightRed},    {201, ConsoleColour::BrightYellow}, {299, ConsoleColour::BrightYellow},
      {399, ConsoleColour::BrightGreen},  {400, ConsoleColour::White},     {604, ConsoleColour::White},
      {605, ConsoleColour::BrightYellow}, {607, ConsoleColour::BrightYellow}, {899, ConsoleColour::White},
      {900, ConsoleColour::BrightRed},    {70000, ConsoleColour::BrightRed},
  };
  logger.SetConsoleEnabled(true);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    console.writes.clear();
    console.colourChanges.clear();
    logger.Log("M", c.code, "d");
    ASSERT_EQ(console.writes.size(), 1u);
    EXPECT_EQ(console.writes[0].first, c.colour);
    EXPECT_EQ(console.current, ConsoleColour::White);
    EXPECT_EQ(logger.ConsoleColourClass(), 0);
    // A white line changes nothing; a coloured one sets its colour once and white once.
    const std::vector<ConsoleColour> expected =
        c.colour == ConsoleColour::White ? std::vector<ConsoleColour>{}
                                         : std::vector<ConsoleColour>{c.colour, ConsoleColour::White};
    EXPECT_EQ(console.colourChanges, expected);
  }
}

TEST_F(LoggerTest, ColourIsSetOnlyWhenTheClassChanges) {
  logger.SetConsoleColour(101);
  logger.SetConsoleColour(150);
  logger.SetConsoleColour(900);
  logger.SetConsoleColour(300);
  EXPECT_EQ(console.colourChanges, (std::vector<ConsoleColour>{ConsoleColour::BrightRed, ConsoleColour::BrightGreen}));
  EXPECT_EQ(logger.ConsoleColourClass(), 2);
}

TEST_F(LoggerTest, DetailLongerThanTheFormatBufferIsCutAtItsEnd) {
  const std::string detail = std::string(kLogFormatBufferSize - 1, 'a') + "TAIL";
  logger.LogToFile("M", 1, "%s", detail.c_str());
  const std::vector<std::string> lines = FileLines("pomly_log.log");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "[M         ][0001] : Misc Info [" + std::string(kLogFormatBufferSize - 1, 'a') + "]");
}

TEST_F(LoggerTest, LogFilesAreReadableByTheirOwnerOnly) {
  logger.SetConsoleEnabled(true);
  logger.Log("M", 1, "c");
  logger.LogToFile("M", 1, "m");
  logger.LogTest("M", 1, "t");
  for (const char* name : {"pomly_log.log", "pomly_test.log", "pomly_console.log"}) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(Exists(name));
    EXPECT_EQ(fs::status(DataDirectory() + name).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
  }
}

TEST_F(LoggerTest, ALogFileThatCannotBeOpenedLosesTheLineQuietly) {
  fs::create_directory(DataDirectory() + "pomly_log.log");
  logger.LogToFile("M", 1, "gone");
  AppendLogFile("%s\n", "gone too");
  logger.LogTest("M", 1, "kept");
  EXPECT_TRUE(fs::is_directory(DataDirectory() + "pomly_log.log"));
  EXPECT_EQ(FileLines("pomly_test.log").size(), 1u);
}

TEST_F(LoggerTest, NothingIsWrittenBeforeTheDataDirectoryExists) {
  const std::string folder = DataDirectory();
  ClearDataDirectory();
  logger.LogToFile("M", 1, "early");
  logger.LogTest("M", 1, "early");
  AppendLogFile("early\n");
  logger.SetConsoleEnabled(true);
  logger.Log("M", 1, "early");
  EXPECT_EQ(console.writes.size(), 1u);
  EXPECT_FALSE(fs::exists("/pomly_log.log"));
  EXPECT_FALSE(fs::exists("/pomly_test.log"));
  EXPECT_FALSE(fs::exists("/pomly_console.log"));
  EXPECT_FALSE(fs::exists(folder + "pomly_log.log"));
  EXPECT_FALSE(fs::exists(fs::current_path() / "pomly_log.log"));
}

// Lines from before the data directory wait for it: the first ones in their order, each file's to its file, once.
TEST_F(LoggerTest, LinesFromBeforeTheDataDirectoryAreWrittenOnceItIsReady) {
  ClearDataDirectory();
  LogPlatformLine("desktop: first");
  LogPlatformLine(std::string(5000, 'x'));
  logger.LogTest("M", 1, "early test line");
  for (int i = 0; i < 100; ++i) logger.LogToFile("M", 1, "line %d", i);
  WriteKeptLogLines();  // no data directory yet: they stay kept
  InitDataDirectory(LoggerTesterName);
  EXPECT_FALSE(Exists("pomly_log.log")) << "kept until asked for";
  logger.LogToFile("M", 1, "after the heads");
  WriteKeptLogLines();
  WriteKeptLogLines();
  const std::vector<std::string> lines = FileLines("pomly_log.log");
  ASSERT_GE(lines.size(), 4u);
  EXPECT_LE(lines.size(), 40u) << "a bounded number is kept";
  EXPECT_EQ(lines[0], "[M         ][0001] : Misc Info [after the heads]");
  EXPECT_EQ(lines[1], "[Platform  ][0001] : Misc Info [desktop: first]");
  EXPECT_EQ(lines[2].rfind("[Platform  ][0001] : Misc Info [xxxx", 0), 0u);
  EXPECT_LT(lines[2].size(), 2000u) << "a long line is cut";
  EXPECT_EQ(lines[3], "[M         ][0001] : Misc Info [line 0]");
  EXPECT_EQ(lines.back().rfind("[M         ][0001] : Misc Info [line ", 0), 0u);
  EXPECT_NE(lines.back(), "[M         ][0001] : Misc Info [line 99]") << "the first lines are the ones kept";
  EXPECT_EQ(FileLines("pomly_test.log"), std::vector<std::string>{"[M         ][TEST] : Misc Info [early test line]"});
}

TEST_F(LoggerTest, TwoThreadsNeverMixTheirDetails) {
  constexpr int kLines = 300;
  auto writer = [this](char letter) {
    const std::string detail(2000, letter);
    for (int i = 0; i < kLines; ++i) {
      // %s of a 2000-byte text goes through the shared format buffer; nested Emit takes the lock again.
      logger.LogToFile("T", 1, "%s", detail.c_str());
    }
  };
  std::thread a(writer, 'A');
  std::thread b(writer, 'B');
  a.join();
  b.join();

  const std::vector<std::string> lines = FileLines("pomly_log.log");
  ASSERT_EQ(lines.size(), 2u * kLines);
  int as = 0;
  for (const std::string& line : lines) {
    const std::string head = "[T         ][0001] : Misc Info [";
    ASSERT_EQ(line.substr(0, head.size()), head);
    const char letter = line[head.size()];
    ASSERT_EQ(line, head + std::string(2000, letter) + "]");
    as += letter == 'A' ? 1 : 0;
  }
  EXPECT_EQ(as, kLines);
}

TEST_F(LoggerTest, NotificationHookIsKept) {
  EXPECT_EQ(logger.GetNotificationHook(), nullptr);
  auto hook = +[](void*) {};
  logger.SetNotificationHook(hook);
  EXPECT_EQ(logger.GetNotificationHook(), hook);
}

}  // namespace
