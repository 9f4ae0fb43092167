// Text command lines to queued records, station substitution for server lines, console keywords and refusals.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "core/crc32.h"
#include "server/split_fields.h"
#include "server/text_commands.h"

namespace pomly::server {
namespace {

class RecordingHost : public TextCommandHost {
 public:
  void SetNetworkTimeout(uint32_t ms) override { events.push_back("timeout " + std::to_string(ms)); }
  void SetIncrementalUpdate(bool enable) override { events.push_back(std::string("incupd ") + (enable ? "1" : "0")); }
  void SetShowFps(bool show) override { events.push_back(std::string("fps ") + (show ? "1" : "0")); }
  void SetTestMode(bool enable) override { events.push_back(std::string("test ") + (enable ? "1" : "0")); }
  void StartReplay(uint32_t interval, const std::string& file, std::optional<uint32_t> repeat) override {
    events.push_back("run " + std::to_string(interval) + " " + file + " " + (repeat ? std::to_string(*repeat) : "-"));
  }
  std::string DumpEngineState() override { return "state"; }
  uint32_t CommandsArrived() override { return 4; }
  void Log(const char* module, uint32_t code, const std::string& text) override {
    events.push_back(std::string(module) + " " + std::to_string(code) + " " + text);
  }
  std::vector<std::string> events;
};

struct Line {
  CommandPipeline pipeline;
  RecordingHost host;
  void Run(const std::string& text, bool fromServer = false) {
    ExecuteTextCommand(SplitFields(text, '|'), pipeline, &host, TextCommandSource{fromServer, 7});
  }
  std::unique_ptr<CommandRecord> Next(bool import = false) {
    return (import ? pipeline.ImportQueue() : pipeline.GeneralQueue()).PopFront();
  }
};

TEST(TextCommandTest, KeywordsBuildTheirRecords) {
  const struct {
    const char* line;
    bool importQueue;
    int32_t type;
    uint32_t station, channel, layer, instance, value;
    const char* text1;
    const char* text2;
    const char* text3;
  } cases[] = {
      {"IMPORT|2|9|http://h/s.idx|5|77", true, 4, 9, 0, 0, 0, 5, "http://h/s.idx", "", ""},
      {"loadimage|2|77|9|logo|http://h/l.png", true, 6, 9, 0, 0, 0, 0, "http://h/l.png", "logo", ""},
      {"takein|2|9|1|2|0|x", false, 7, 9, 1, 2, 0, 0, "", "", ""},
      {"start|2|9|1|2|", false, 8, 9, 1, 2, 0, 0, "_", "", ""},
      {"show_id|2|33|d|1.5", false, 18, 0, 0, 0, 33, 0, "d", "", ""},
      {"setvar|2|9|3|a:1$b:2", false, 24, 9, 3, 0, 0, 0, "", "", "a:1$b:2"},
      {"publish|2|9|3|1|http://p|arg", false, 39, 9, 3, 1, 0, 0, "http://p", "", "arg"},
      {"pl_next|2|12|3", false, 47, 0, 0, 0, 12, 3, "", "", ""},
      {"setcontrol_id|2|12|k$v", false, 29, 0, 0, 0, 12, 0, "", "", "k$v"},
      {"loadpl|2|77|9|12|list.xml", true, 46, 9, 0, 0, 12, 0, "list.xml", "", ""},
  };
  for (const auto& c : cases) {
    Line line;
    line.Run(c.line);
    auto record = line.Next(c.importQueue);
    ASSERT_TRUE(record) << c.line;
    EXPECT_EQ(record->type, c.type) << c.line;
    EXPECT_EQ(record->pipe, 2u) << c.line;
    EXPECT_EQ(record->sequenceNumber, 1) << c.line;
    EXPECT_EQ(record->station, c.station) << c.line;
    EXPECT_EQ(record->channel, c.channel) << c.line;
    EXPECT_EQ(record->layer, c.layer) << c.line;
    EXPECT_EQ(record->instance, c.instance) << c.line;
    EXPECT_EQ(record->value, c.value) << c.line;
    EXPECT_EQ(record->text1, c.text1) << c.line;
    EXPECT_EQ(record->text2, c.text2) << c.line;
    EXPECT_EQ(record->text3, c.text3) << c.line;
  }
}

TEST(TextCommandTest, StationsFlagsAndInstanceIds) {
  Line line;
  line.Run("import|1|3|u|0|0", true);
  EXPECT_EQ(line.Next(true)->station, 7u);  // the server's station, whatever the line says
  line.Run("import|1|3|u|0|0");
  EXPECT_EQ(line.Next(true)->station, 3u);
  line.Run("||load|3|7|42|");
  auto load = line.Next(true);
  EXPECT_EQ(load->instance, MakeInstanceId("", 7, 42));
  EXPECT_EQ(load->value, 42u);
  line.Run("setreverse|1|1|0|0|d|");
  EXPECT_EQ(line.Next()->flag, 1);
  line.Run("setreverse|1|1|0|0|d|0");
  EXPECT_EQ(line.Next()->flag, 0);
  line.Run("wait|4|0.0015");
  EXPECT_EQ(line.Next()->waitLength, 1u);
  line.Run("settagcb|1|1|0|0|d|t|");  // no function: nothing built, no number drawn
  EXPECT_FALSE(line.Next());
  line.Run("settagcb|1|1|0|0|d|t|f");
  EXPECT_EQ(line.Next()->sequenceNumber, 5);
  line.Run("nosuchkeyword|1|2");
  EXPECT_EQ(line.pipeline.GeneralQueue().Size() + line.pipeline.ImportQueue().Size(), 0u);
}

TEST(TextCommandTest, ConsoleKeywords) {
  Line line;
  line.Run("nettimeout|0");
  line.Run("incupd|0");
  line.Run("testmode|2");
  line.Run("testmode|1");
  line.Run("run|100|cmds.txt|3", true);  // refused from the command server
  line.Run("run|100|cmds.txt");
  line.Run("showfps|1");
  line.Run("start|9|0|0|0|d");
  line.Run("plist");
  EXPECT_EQ(line.host.events,
            (std::vector<std::string>{"timeout 0", "ExecCmd 200 Network timeout changed to 0 ms", "incupd 0",
                                      "ExecCmd 100 Incremental Update Mode - Disable",
                                      "TESTMODE 500 Test mode enabled.", "test 1", "run 100 cmds.txt -", "fps 1",
                                      "PLIST 500 ImportQueue = 0", "PLIST 500 \n", "PLIST 500 GeneralQueue = 1",
                                      "PLIST 500 \nPipe[9:1] CMD[JEX_COMMAND_START]\n"}));
  line.Run("clear|9");
  line.Run("start|9|0|0|0|d");
  auto cancelled = line.Next();
  EXPECT_EQ(cancelled->type, JEX_COMMAND_NONE);
  EXPECT_EQ(line.Next()->sequenceNumber, 1);
}

// Lines of the command server and of the console on pipe after pipe, each held by a wait of ten minutes: each
// source keeps at most a connection's bound of pipes and a line on a further pipe is refused, while a pipe the
// source has takes more and the other source has a share of its own; the pipes go once their waits are over.
TEST(TextCommandTest, EachSourceOfLinesHasABoundedShareOfPipes) {
  std::atomic<uint32_t> tick{1000};
  CommandPipelineHooks hooks;
  hooks.tick = [&tick] { return tick.load(); };
  CommandPipeline pipeline(std::move(hooks));
  std::atomic<int> ran{0};
  const auto run = [&ran](CommandRecord& record) { ran += record.type == JEX_COMMAND_START ? 1 : 0; };
  pipeline.Start(run, run);
  RecordingHost host;
  const auto line = [&](const std::string& text, bool fromServer) {
    ExecuteTextCommand(SplitFields(text, '|'), pipeline, &host, TextCommandSource{fromServer, 7});
  };
  const auto queued = [&] { return pipeline.GeneralQueue().Size(); };
  for (size_t pipe = 1; pipe <= kMaxPipesPerConnection + 100; ++pipe) line("wait|" + std::to_string(pipe) + "|600", true);
  EXPECT_EQ(pipeline.PipeCount(), kMaxPipesPerConnection);
  EXPECT_EQ(pipeline.PipesOf(LineHolder(true, 7)), kMaxPipesPerConnection);
  const size_t before = queued();
  line("start|1|9|1|2|d", true);
  EXPECT_EQ(queued(), before + 1) << "a pipe the command server has takes more";
  line("start|100000|9|1|2|d", true);
  EXPECT_EQ(queued(), before + 1) << "a further pipe is refused";
  for (size_t pipe = 1; pipe <= 100; ++pipe) line("wait|" + std::to_string(200000 + pipe) + "|600", false);
  EXPECT_EQ(pipeline.PipesOf(kConsoleLines), 100u) << "the console's own share";
  // Every wait has begun before the clock moves on.
  for (int i = 0; i < 5000 && pipeline.WaitingPipes() != kMaxPipesPerConnection + 100; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ASSERT_EQ(pipeline.WaitingPipes(), kMaxPipesPerConnection + 100);

  tick += 600000;
  pipeline.Wake();
  for (int i = 0; i < 5000 && pipeline.PipeCount() != 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_EQ(pipeline.PipeCount(), 0u);
  EXPECT_EQ(pipeline.ConnectionPipes(), 0u);
  EXPECT_EQ(ran.load(), 1);
  pipeline.Stop();
}

}  // namespace
}  // namespace pomly::server
