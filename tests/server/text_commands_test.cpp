// Text command lines to queued records, station substitution for server lines, console keywords and refusals.
#include <gtest/gtest.h>

#include <atomic>
#include <algorithm>
#include <chrono>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/crc32.h"
#include "server/command_builders.h"
#include "server/split_fields.h"
#include "server/text_commands.h"

namespace pomly::server {
namespace {

class RecordingHost : public TextCommandHost {
 public:
  void SetNetworkTimeout(uint32_t ms) override { events.push_back("timeout " + std::to_string(ms)); }
  bool WindowShowsStation(uint32_t window, uint32_t station) override {
    return station == 7 && windowsOfStation7.count(window) != 0;
  }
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
  std::set<uint32_t> windowsOfStation7;
};

struct Line {
  CommandPipeline pipeline;
  RecordingHost host;
  void Run(const std::string& text, bool fromServer = false) {
    ExecuteTextCommand(SplitFields(text, '|'), pipeline, &host, TextCommandSource{fromServer, 7, {}});
  }
  std::unique_ptr<CommandRecord> Next(bool import = false) {
    return (import ? pipeline.ImportQueue() : pipeline.GeneralQueue()).PopNext();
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
  EXPECT_EQ(line.Next()->sequenceNumber, 4);  // the console's fourth on its pipe 1: the server's import has its own
  line.Run("nosuchkeyword|1|2");
  EXPECT_EQ(line.pipeline.GeneralQueue().Size() + line.pipeline.ImportQueue().Size(), 0u);
}

TEST(TextCommandTest, ConsoleKeywords) {
  Line line;
  line.Run("start|1|9|1|2|d", true);  // ends a burst of refusals an earlier test left, if any
  line.Next();
  line.host.events.clear();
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
                                      "TESTMODE 500 Test mode enabled.", "test 1",
                                      "ExecCmd 300 \"run\" from the command server of station 7 refused: it sets the "
                                      "engine for every page; its lines act on its own station alone",
                                      "run 100 cmds.txt -", "fps 1",
                                      "PLIST 500 ImportQueue = 0", "PLIST 500 \n", "PLIST 500 GeneralQueue = 1",
                                      "PLIST 500 \nPipe[9:1] CMD[JEX_COMMAND_START]\n"}));
  line.Run("clear|9");
  line.Run("start|9|0|0|0|d");
  auto cancelled = line.Next();
  EXPECT_EQ(cancelled->type, JEX_COMMAND_NONE);
  EXPECT_EQ(line.Next()->sequenceNumber, 1);
}

// A command server's lines name windows that show its station and its own station alone; the console's any.
// Those taken go on the server's own pipes, the console's on the engine's.
TEST(TextCommandTest, ACommandServerNamesItsOwnStationsWindowsAlone) {
  const struct {
    const char* line;
    bool fromServer;
    bool queued;
  } cases[] = {
      {"setdownloading_id|1|1282|3|a|b|c", true, false},
      {"setdownloading_id|1|1281|3|a|b|c", true, true},
      {"setdownloading_id|1|0|3|a|b|c", true, true},  // no window
      {"setstreaming_id|1|1282|3|a|b", true, false},
      {"import|1|0|http://h/s.idx|5|1282", true, false},
      {"import|1|0|http://h/s.idx|5|1281", true, true},
      {"loadimage|1|1281|8|logo|http://h/l.png", true, false},
      {"loadimage|1|1282|7|logo|http://h/l.png", true, false},
      {"loadimage|1|1281|7|logo|http://h/l.png", true, true},
      {"loadpl|1|0|8|12|list.xml", true, false},
      {"loadpl|1|1281|7|12|list.xml", true, true},
      {"setdownloading_id|1|1282|3|a|b|c", false, true},
      {"loadimage|1|1282|8|logo|http://h/l.png", false, true},
  };
  for (const auto& c : cases) {
    Line line;
    line.host.windowsOfStation7 = {1281};
    line.Run(c.line, c.fromServer);
    const size_t queued = line.pipeline.ImportQueue().Size() + line.pipeline.GeneralQueue().Size();
    ASSERT_EQ(queued, c.queued ? 1u : 0u) << c.line;
    if (!c.queued) continue;
    auto record = line.Next(line.pipeline.ImportQueue().Size() != 0);
    EXPECT_EQ(record->pipeKey, c.fromServer ? PipeKey::Server(7, 1) : PipeKey(1)) << c.line;
    EXPECT_EQ(record->pipe, 1u) << c.line;
  }
}

// The console keywords that set the engine for every page are refused from a command server, one log line for a
// burst of refusals; the network time-out is held to its range from the console too.
TEST(TextCommandTest, EngineWideKeywordsAreTheConsolesAlone) {
  Line line;
  line.Run("start|1|9|1|2|d", true);  // ends a burst of refusals an earlier test left, if any
  line.Next();
  line.host.events.clear();
  for (const char* text : {"nettimeout|1", "nettimeout|4294967295", "incupd|1", "showfps|1", "testmode|1",
                           "run|100|cmds.txt|3"}) {
    line.Run(text, true);
  }
  line.Run("start|1|9|1|2|d", true);  // taken: the burst ends
  line.Run("nettimeout|1");
  line.Run("nettimeout|4294967295");
  line.Run("nettimeout|5000");
  line.Run("nettimeout|0");
  EXPECT_EQ(line.host.events,
            (std::vector<std::string>{
                "ExecCmd 300 \"nettimeout\" from the command server of station 7 refused: it sets the engine for "
                "every page; its lines act on its own station alone",
                "ExecCmd 300 Command server lines are taken again; 6 were refused",
                "timeout 100", "ExecCmd 200 Network timeout changed to 100 ms",
                "timeout 120000", "ExecCmd 200 Network timeout changed to 120000 ms",
                "timeout 5000", "ExecCmd 200 Network timeout changed to 5000 ms",
                "timeout 0", "ExecCmd 200 Network timeout changed to 0 ms"}));
}

// A command server's wait on its pipe 0 with a command behind it holds that pipe alone: the engine's pipe 0, a page's
// pipe and another station's server go on. Its "clear|0" clears its own pipe and leaves the engine's held.
TEST(TextCommandTest, ACommandServersPipesAreItsStationsOwn) {
  std::atomic<uint32_t> tick{1000};
  CommandPipelineHooks hooks;
  hooks.tick = [&tick] { return tick.load(); };
  CommandPipeline pipeline(std::move(hooks));
  std::mutex lock;
  std::vector<std::string> ran;
  const auto run = [&](CommandRecord& record) {
    if (record.type == JEX_COMMAND_WAIT || record.type == JEX_COMMAND_NONE) return;
    std::lock_guard<std::mutex> hold(lock);
    ran.push_back(CommandDumpName(record.type) + " " + std::to_string(record.station) + " " + record.text3);
  };
  const auto ranNow = [&] {
    std::lock_guard<std::mutex> hold(lock);
    std::vector<std::string> copy = ran;
    std::sort(copy.begin(), copy.end());
    return copy;
  };
  const auto waitFor = [&](size_t count) {
    for (int i = 0; i < 5000 && ranNow().size() < count; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return ranNow();
  };
  const auto waiting = [&](const PipeKey& key) {
    PipeState state;
    return pipeline.FindPipeState(key, state) && state.state == PipeState::kWaiting;
  };
  pipeline.Start(run, run);
  RecordingHost host;
  const auto line = [&](const std::string& text, bool fromServer, uint32_t station = 7) {
    ExecuteTextCommand(SplitFields(text, '|'), pipeline, &host, TextCommandSource{fromServer, station, {}});
  };

  line("wait|0|1000000", true);
  line("setvar|0|9|1|held:1", true);
  line("setvar|0|9|1|other:1", true, 8);
  line("start|0|9|1|2|d", false);
  CommandArgs page;
  page.station = 9;
  page.channel = 1;
  page.text1 = "d";
  ASSERT_TRUE(SubmitCommand(pipeline, PipeKey::Client(0x1234, 0), JEX_COMMAND_START, page));
  EXPECT_EQ(waitFor(3), (std::vector<std::string>{"JEX_COMMAND_SETVAR 8 other:1", "JEX_COMMAND_START 9 ",
                                                  "JEX_COMMAND_START 9 "}));
  EXPECT_TRUE(waiting(PipeKey::Server(7, 0)));
  EXPECT_FALSE(waiting(PipeKey(0)));

  line("wait|0|600", false);
  for (int i = 0; i < 5000 && !waiting(PipeKey(0)); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  ASSERT_TRUE(waiting(PipeKey(0)));
  line("clear|0", true);
  EXPECT_TRUE(waiting(PipeKey(0))) << "the engine's pipe is left alone";
  EXPECT_FALSE(waiting(PipeKey::Server(7, 0)));
  // The server's pipe starts afresh: its next line runs at once, the one the clear dropped never.
  line("setvar|0|9|1|after:1", true);
  EXPECT_EQ(waitFor(4), (std::vector<std::string>{"JEX_COMMAND_SETVAR 7 after:1", "JEX_COMMAND_SETVAR 8 other:1",
                                                  "JEX_COMMAND_START 9 ", "JEX_COMMAND_START 9 "}));
  tick += 1000000;
  pipeline.Wake();
  for (int i = 0; i < 5000 && pipeline.PipeCount() != 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_EQ(ranNow().size(), 4u);
  pipeline.Stop();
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
    ExecuteTextCommand(SplitFields(text, '|'), pipeline, &host, TextCommandSource{fromServer, 7, {}});
  };
  const auto queued = [&] { return pipeline.GeneralQueue().Size(); };
  for (size_t pipe = 1; pipe <= kMaxPipesPerConnection + 100; ++pipe) line("wait|" + std::to_string(pipe) + "|600", true);
  EXPECT_EQ(pipeline.PipeCount(), kMaxPipesPerConnection);
  EXPECT_EQ(pipeline.PipesOf(LineHolder(true, 7)), kMaxPipesPerConnection);
  // The worker takes the waits up meanwhile: the queue is counted once every one has begun.
  for (int i = 0; i < 5000 && pipeline.WaitingPipes() != kMaxPipesPerConnection; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ASSERT_EQ(pipeline.WaitingPipes(), kMaxPipesPerConnection);
  const size_t before = queued();
  line("start|1|9|1|2|d", true);
  // The worker takes a record that is not due out of the queue for its turn check and puts it back: looked at
  // until it is back.
  for (int i = 0; i < 5000 && queued() != before + 1; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_EQ(queued(), before + 1) << "a pipe the command server has takes more";
  line("start|100000|9|1|2|d", true);
  // Taken, it would open a pipe and run at once (the end counts the starts that ran).
  EXPECT_EQ(pipeline.PipesOf(LineHolder(true, 7)), kMaxPipesPerConnection) << "a further pipe is refused";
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
  EXPECT_EQ(ran.load(), 1) << "the start on the held pipe ran once its wait was over, the one on a further pipe never";
  pipeline.Stop();
}

}  // namespace
}  // namespace pomly::server
