// The controller: server command lines by station text, the station map and its clients, shut-down order.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>

#include "core/data_directory.h"
#include "core/error_event_sink.h"
#include "interfaces/engine_messages.h"
#include "platform/file.h"
#include "server/command_quota.h"
#include "server/jex_controller.h"
#include "tests/server/server_test_env.h"
#include "tests/support/temp_dir.h"

namespace {

using pomly::server::CommandRecord;

// Collects what the general worker executes.
struct Executed {
  std::mutex lock;
  std::condition_variable changed;
  std::vector<CommandRecord> records;

  void Add(const CommandRecord& record) {
    std::lock_guard<std::mutex> guard(lock);
    records.push_back(record);
    changed.notify_all();
  }
  bool WaitFor(size_t count) {
    std::unique_lock<std::mutex> guard(lock);
    return changed.wait_for(guard, std::chrono::seconds(5), [&] { return records.size() >= count; });
  }
};

JEXControllerOptions Recording(Executed& executed) {
  JEXControllerOptions options;
  options.generalExecutor = [&executed](CommandRecord& record) { executed.Add(record); };
  options.importExecutor = [&executed](CommandRecord& record) { executed.Add(record); };
  return options;
}

class FakeClient : public JEX_IServerInterface {
 public:
  explicit FakeClient(std::atomic<int>* deleted) : m_deleted(deleted) {}
  ~FakeClient() override { m_deleted->fetch_add(1); }
  void SetObserver(ICmdObserver*) override {}
  void RemoveObserver(ICmdObserver*) override {}
  uint32_t Login(uint32_t, const std::u16string&, const std::string&, const std::string&, bool) override { return 0; }
  uint32_t Register(const std::string&) override { return 0; }
  uint32_t Unregister(const std::string&) override { return 0; }
  uint32_t UpdateProfile(const std::u16string&) override { return 0; }
  void Abort() override { aborted.store(true); }
  void SetSessionId(const std::string& id) override { session = id; }
  bool Reconnect() override {
    reconnects.fetch_add(1);
    return true;
  }
  std::atomic<bool> aborted{false};
  std::atomic<int> reconnects{0};
  std::string session;

 private:
  std::atomic<int>* m_deleted;
};

TEST(ControllerTest, ServerLinesRunByStationText) {
  Executed executed;
  {
    JEXController controller(nullptr, Recording(executed));
    EXPECT_EQ(JEXController::GetInstance(), &controller);
    controller.OnServerCommand("*", "start|5|0|1|2|dir");
    controller.OnServerCommand("17", "START|6|3|1|2|dir");
    controller.OnServerCommand("abc", "start|7|3|1|2|dir");  // not a station: logged, not run
    controller.OnServerCommand("0", "start|8|3|1|2|dir");
    ASSERT_TRUE(executed.WaitFor(2));
    EXPECT_EQ(controller.CommandCounter(), 2u);
  }
  EXPECT_EQ(JEXController::GetInstance(), nullptr);
  ASSERT_EQ(executed.records.size(), 2u);
  EXPECT_EQ(executed.records[0].pipe, 5u);
  EXPECT_EQ(executed.records[0].station, 0u);
  EXPECT_EQ(executed.records[1].pipe, 6u);
  EXPECT_EQ(executed.records[1].station, 17u);  // the server's station replaces the line's
  EXPECT_EQ(executed.records[1].text1, "dir");
}

TEST(ControllerTest, ConsoleLinesKeepTheirStationAndShortLinesArePadded) {
  Executed executed;
  JEXController controller(nullptr, Recording(executed));
  controller.ExecuteCommandLine("start|1|9|2", false, 0);  // fields missing: padded, director "_"
  controller.ExecuteCommandLine("wait|2", false, 0);
  ASSERT_TRUE(executed.WaitFor(2));
  std::lock_guard<std::mutex> guard(executed.lock);
  EXPECT_EQ(executed.records[0].station, 9u);
  EXPECT_EQ(executed.records[0].channel, 2u);
  EXPECT_EQ(executed.records[0].text1, "_");
  EXPECT_EQ(executed.records[1].waitLength, 0u);
}

TEST(ControllerTest, StationMapHandsReportsToTheStationsClient) {
  std::atomic<int> deleted{0};
  JEXController controller(nullptr);
  auto* client = new FakeClient(&deleted);
  std::shared_ptr<StationEntry> entry = controller.AddStation(12, std::unique_ptr<JEX_IServerInterface>(client));
  // A second client for a listed station is not taken.
  EXPECT_EQ(controller.AddStation(12, std::make_unique<FakeClient>(&deleted)), entry);
  EXPECT_EQ(deleted.load(), 1);
  EXPECT_TRUE(controller.HasStation(12));
  EXPECT_TRUE(controller.IsStationListed("12"));
  EXPECT_FALSE(controller.IsStationListed("13"));

  controller.OnConnected("12", "user", "secret-session");
  controller.OnConnected("13", "user", "other");  // not listed: nothing
  EXPECT_EQ(client->session, "secret-session");
  controller.OnDisconnected("12");
  controller.OnDisconnected("13");
  EXPECT_EQ(client->reconnects.load(), 1);

  std::shared_ptr<StationEntry> taken = controller.TakeStation(12);
  ASSERT_EQ(taken, entry);
  EXPECT_FALSE(controller.HasStation(12));
  EXPECT_EQ(controller.TakeStation(12), nullptr);
  {
    std::lock_guard<std::mutex> lock(taken->Lock());
    taken->Close();
  }
  EXPECT_EQ(deleted.load(), 2);
  EXPECT_EQ(taken->Client(), nullptr);
  EXPECT_FALSE(taken->Use([](JEX_IServerInterface&) { ADD_FAILURE() << "closed entry called"; }));
}

TEST(ControllerTest, CloseWaitsForAReportInsideTheClient) {
  std::atomic<int> deleted{0};
  JEXController controller(nullptr);
  auto entry = controller.AddStation(3, std::make_unique<FakeClient>(&deleted));
  std::promise<void> inside;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::thread reporter([&] {
    entry->Use([&](JEX_IServerInterface&) {
      inside.set_value();
      released.wait();
    });
  });
  inside.get_future().wait();
  auto closing = std::async(std::launch::async, [&] {
    std::lock_guard<std::mutex> lock(entry->Lock());
    entry->Close();
  });
  EXPECT_EQ(closing.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  EXPECT_EQ(deleted.load(), 0);
  release.set_value();
  closing.get();
  reporter.join();
  EXPECT_EQ(deleted.load(), 1);
}

TEST(ControllerTest, DestructionClosesListedStations) {
  std::atomic<int> deleted{0};
  {
    JEXController controller(nullptr);
    controller.AddStation(1, std::make_unique<FakeClient>(&deleted));
    controller.AddStation(2, std::make_unique<FakeClient>(&deleted));
  }
  EXPECT_EQ(deleted.load(), 2);
}

}  // namespace

namespace {

// With the engine's settings (CMDLOG and CONSOLELOG on by default): the command log starts empty, takes each
// server line and is private to the user; a registration's variable text is set at once.
TEST(ControllerLogTest, ServerLinesAreAppendedToThePrivateCommandLog) {
  server_test::EngineRig rig;
  const std::string path = DataDirectory() + "pomly_cmd.log";
  ASSERT_TRUE(pomly_test::WriteFileBytes(path, "left from the last run\n"));
  {
    JEXController controller(&rig.Engine());
    EXPECT_FALSE(platform::FileExists(path));  // reset at start
    controller.OnServerCommand("81", "wait|4|0");
    controller.OnServerCommand("x", "wait|4|0");  // refused: not written
    controller.OnRegisterChannelResult("81", "3", "color:red", true);
    controller.OnRegisterChannelResult("81", "3", "", true);
  }
  EXPECT_EQ(pomly_test::ReadFileBytes(path), "station(81): wait|4|0\n");
  struct stat info {};
  ASSERT_EQ(stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  platform::RecursiveLock hold(rig.Engine().GetWindowLock());
  ChannelRecord* channel = rig.Engine().FindInstanceByStationAndChannel(server_test::kStation, server_test::kChannel);
  ASSERT_NE(channel, nullptr);
  EXPECT_EQ(channel->variables["color"], "red");
}

TEST(ControllerLogTest, TheEngineWaitsOnTheControllersQueues) {
  server_test::EngineRig rig;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  JEXControllerOptions options;
  options.importExecutor = [released](pomly::server::CommandRecord&) { released.wait(); };
  JEXController controller(&rig.Engine(), std::move(options));
  controller.ExecuteCommandLine("load|1|81|5|a", false, 0);
  controller.ExecuteCommandLine("load|2|81|5|b", false, 0);  // stays queued while the first one runs
  EXPECT_FALSE(rig.Engine().WaitForImportQueue(0.05f));
  EXPECT_TRUE(rig.Engine().WaitForGeneralQueue(0.05f));
  release.set_value();
  EXPECT_TRUE(rig.Engine().WaitForImportQueue(5.0f));
}

// A command server that sends faster than the engine works: beyond its station's share its lines are refused, the
// burst is logged once as it begins and once, with its count, when a line is taken again.
TEST(ControllerLogTest, ServerLinesBeyondTheStationsShareAreRefusedAndLoggedOncePerBurst) {
  server_test::EngineRig rig;
  std::promise<void> entered;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> first{true};
  JEXControllerOptions options;
  options.generalExecutor = [&, released](CommandRecord&) {
    if (!first.exchange(false)) return;
    entered.set_value();
    released.wait();
  };
  JEXController controller(&rig.Engine(), std::move(options));
  controller.OnServerCommand("81", "start|5|81|1|2|dir");
  entered.get_future().wait();  // the first line runs and holds the worker

  // The running line holds its place too.
  const size_t bound = pomly::server::kMaxQueuedLinesPerStation;
  for (size_t i = 0; i < bound - 1 + 100; ++i) controller.OnServerCommand("81", "start|5|81|1|2|dir");
  EXPECT_EQ(controller.GeneralQueueSize(), bound - 1);
  EXPECT_EQ(controller.CommandCounter(), bound);

  release.set_value();
  for (int i = 0; i < 2000 && controller.GeneralQueueSize() > 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_EQ(controller.GeneralQueueSize(), 0u);
  controller.OnServerCommand("81", "start|5|81|1|2|dir");
  EXPECT_EQ(controller.CommandCounter(), bound + 1);

  const std::string log = pomly_test::ReadFileBytes(DataDirectory() + "pomly_log.log");
  size_t refusals = 0;
  const std::string refusing = "station 81 has";
  for (size_t at = log.find(refusing); at != std::string::npos; at = log.find(refusing, at + 1)) {
    ++refusals;
  }
  EXPECT_EQ(refusals, 1u) << log;
  EXPECT_NE(log.find("station 81 may queue lines again; 100 lines were refused"), std::string::npos) << log;
}

}  // namespace

namespace {

// Makes a render window of the client connection `page` on the rig's engine.
void AddPageWindow(JEX_Engine& engine, uint32_t clientWindow, uint64_t page) {
  ASSERT_NE(engine.CreateRenderWindow(clientWindow, clientWindow + 1, 16, 16, 0, false), nullptr);
  platform::RecursiveLock hold(engine.GetWindowLock());
  engine.FindRenderWindow(clientWindow)->page = page;
}

size_t PostsTo(const std::vector<server_test::RecordingWindows::Post>& posts, uint32_t window) {
  return static_cast<size_t>(std::count_if(posts.begin(), posts.end(), [&](const auto& p) { return p.window == window; }));
}

// The rig's engine, its posts recorded, with a window of page 1 (kMine) and one of page 2 (kOthers).
class StationEventsTest : public ::testing::Test {
 protected:
  static constexpr uint32_t kMine = 0x7800;
  static constexpr uint32_t kOthers = 0x7900;
  void SetUp() override {
    AddPageWindow(engine, kMine, 1);
    AddPageWindow(engine, kOthers, 2);
  }

  server_test::RecordingWindows windows;
  server_test::EngineRig rig{server_test::EngineRigOptions{.windows = &windows}};
  JEX_Engine& engine = rig.Engine();
};

// A station's connect, disconnect and errors go to the windows of the pages logged in to it and to the windows
// whose viewports show it, never to another page's; a listed station's disconnect is also error 306 and its
// client is asked to reconnect; an unlisted station's raises no error. A repeat within the interval is not posted.
TEST_F(StationEventsTest, AStationsEventsGoToItsOwnWindowsOnly) {
  using Post = server_test::RecordingWindows::Post;
  engine.SetStationLogins({{12, {1}}, {13, {1}}});
  engine.SetStationEventInterval(std::chrono::hours(1));  // a busy machine cannot make the repeats due
  std::atomic<int> deleted{0};
  JEXController controller(&engine);
  auto* client = new FakeClient(&deleted);
  controller.AddStation(12, std::unique_ptr<JEX_IServerInterface>(client));
  controller.AddStation(server_test::kStation, std::make_unique<FakeClient>(&deleted));

  controller.OnConnected("12", "user", "s");
  controller.OnDisconnected("13");
  controller.OnDisconnected("12");
  engine.PostStationErrorEvent(12, 304, "http://127.0.0.1:9/login?user=alice&token=s3cr3t");
  // The rig's window shows kStation in its viewport; nobody logged in to it.
  controller.OnDisconnected(std::to_string(server_test::kStation).c_str());
  engine.PostStationErrorEvent(99, 304, "http://nobody");
  // Repeats within the second: none posted.
  controller.OnConnected("12", "user", "s");
  controller.OnDisconnected("12");
  engine.PostStationErrorEvent(12, 304, "http://127.0.0.1:9/login?user=alice&token=s3cr3t");

  const uint32_t shows = server_test::kClientWindow;
  EXPECT_EQ(windows.Posts(), (std::vector<Post>{{kMine, WM_ENGINE_CONNECTED, 12},
                                                 {kMine, WM_ENGINE_DISCONNECTED, 13},
                                                 {kMine, WM_ENGINE_DISCONNECTED, 12},
                                                 {kMine, WM_ENGINE_ERROR, 0},
                                                 {kMine, WM_ENGINE_ERROR, 0},
                                                 {shows, WM_ENGINE_DISCONNECTED, server_test::kStation},
                                                 {shows, WM_ENGINE_ERROR, 0}}));
  EXPECT_EQ(engine.TakeMailboxFront(MAILBOX_ERROR, {kMine}), "306|Disconnected|Disconnected from stationId 12");
  EXPECT_EQ(engine.TakeMailboxFront(MAILBOX_ERROR, {kMine}).rfind("304|", 0), 0u);
  EXPECT_EQ(engine.TakeMailboxFront(MAILBOX_ERROR, {kOthers}), "");
  EXPECT_EQ(engine.MailboxSize(MAILBOX_ERROR), 1u) << "the showing window's 306";
  EXPECT_EQ(client->reconnects.load(), 2);

  // The page logged out: its windows hear of the station no more.
  engine.SetStationLogins({});
  engine.SetStationEventInterval(std::chrono::seconds(0));
  const size_t before = windows.Posts().size();
  controller.OnDisconnected("12");
  EXPECT_EQ(windows.Posts().size(), before);
}

// An error raised while a command runs is its sender's: the asking window's, else its station's windows', else
// no window's; outside every command (an engine-wide error) it goes to every window.
TEST_F(StationEventsTest, ACommandsErrorGoesToItsAskerOnly) {
  using Post = server_test::RecordingWindows::Post;
  engine.SetStationLogins({{12, {2}}});
  const uint32_t shows = server_test::kClientWindow;
  struct Case {
    ErrorAsker asker;
    std::vector<uint32_t> to;
  };
  for (const Case& c : {Case{{kMine, 12}, {kMine}}, Case{{0, 12}, {kOthers}}, Case{{0, server_test::kStation}, {shows}},
                        Case{{0x4444, 0}, {}}, Case{{0, 0}, {}}}) {
    SCOPED_TRACE(testing::Message() << c.asker.clientWindow << " " << c.asker.station);
    const size_t before = windows.Posts().size();
    {
      ScopedErrorAsker asker(c.asker);
      engine.PostErrorEvent(122, "file:///home/alice/private.jex?token=s3cr3t");
    }
    const std::vector<Post> posts = windows.Posts();
    std::vector<uint32_t> to;
    for (size_t i = before; i < posts.size(); ++i) to.push_back(posts[i].window);
    EXPECT_EQ(to, c.to);
    for (uint32_t window : c.to) {
      EXPECT_EQ(engine.TakeMailboxFront(MAILBOX_ERROR, {window}).rfind("122|", 0), 0u);
    }
    EXPECT_EQ(engine.MailboxSize(MAILBOX_ERROR), 0u);
  }
  engine.PostErrorEvent(215, "engine-wide");
  EXPECT_EQ(engine.MailboxSize(MAILBOX_ERROR), 3u);
}

// 200 pages, each with a window logged in to a station of its own, and every station drops at once: each window
// hears of its own station alone.
TEST(ControllerLogTest, ManyStationsDroppingTogetherPostEachWindowItsOwnFew) {
  server_test::RecordingWindows windows;
  server_test::EngineRig rig(server_test::EngineRigOptions{.windows = &windows});
  JEX_Engine& engine = rig.Engine();
  constexpr uint32_t kPages = 200;
  std::map<uint32_t, std::set<uint64_t>> logins;
  std::atomic<int> deleted{0};
  JEXController controller(&engine);
  for (uint32_t i = 0; i < kPages; ++i) {
    AddPageWindow(engine, 0x10000 + 2 * i, 100 + i);
    logins[5000 + i] = {100 + i};
    controller.AddStation(5000 + i, std::make_unique<FakeClient>(&deleted));
  }
  engine.SetStationLogins(logins);
  engine.SetStationEventInterval(std::chrono::hours(1));
  for (uint32_t i = 0; i < kPages; ++i) {
    const std::string station = std::to_string(5000 + i);
    controller.OnDisconnected(station.c_str());
    controller.OnConnected(station.c_str(), "user", "s");
    controller.OnDisconnected(station.c_str());  // within the interval: not posted again
  }
  const std::vector<server_test::RecordingWindows::Post> posts = windows.Posts();
  EXPECT_EQ(posts.size(), 3u * kPages);
  for (uint32_t i = 0; i < kPages; ++i) ASSERT_EQ(PostsTo(posts, 0x10000 + 2 * i), 3u) << i;
  EXPECT_EQ(PostsTo(posts, server_test::kClientWindow), 0u);
  std::printf("200 stations dropped: %zu posts in all, %zu to each window\n", posts.size(), PostsTo(posts, 0x10000));
}

}  // namespace

namespace {

// Command servers that hold their lines behind long waits fill their own stations' shares, up to the command
// servers' bound in all: another station's lines still run. A station taken out takes its pipes, its wait and its
// queued lines with it, and its id starts afresh.
TEST(ControllerTest, AStationsServerLinesAreCountedAgainstItsStationAndGoWithIt) {
  using pomly::server::PipeKey;
  using pomly::server::PipeState;
  using pomly::server::QueuedLinesOfStation;
  using pomly::server::QueuedServerLinesInEngine;
  constexpr size_t kShare = pomly::server::kMaxQueuedLinesPerStation;
  constexpr uint32_t kHeld[] = {11, 12, 13, 14};
  constexpr uint32_t kOther = 20;
  // The lines run, by station; a record's copy would hold its line's place.
  std::mutex lock;
  std::condition_variable changed;
  std::map<uint32_t, size_t> ran;
  JEXControllerOptions options;
  options.generalExecutor = [&](CommandRecord& record) {
    if (record.type != pomly::server::JEX_COMMAND_SETVAR) return;
    std::lock_guard<std::mutex> guard(lock);
    ++ran[record.station];
    changed.notify_all();
  };
  const auto ranOf = [&](uint32_t station, size_t count) {
    std::unique_lock<std::mutex> guard(lock);
    changed.wait_for(guard, std::chrono::seconds(10), [&] { return ran[station] >= count; });
    return ran[station];
  };
  {
    JEXController controller(nullptr, std::move(options));
    std::atomic<int> deleted{0};
    controller.AddStation(kHeld[0], std::unique_ptr<JEX_IServerInterface>(new FakeClient(&deleted)));
    for (uint32_t station : kHeld) {
      const std::string text = std::to_string(station);
      controller.OnServerCommand(text.c_str(), "wait|1|1000000");
      PipeState state;
      for (int i = 0; i < 1000; ++i) {
        if (controller.Pipeline().FindPipeState(PipeKey::Server(station, 1), state) &&
            state.state == PipeState::kWaiting) {
          break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      ASSERT_EQ(state.state, PipeState::kWaiting) << station;
      // The wait line holds its place until the worker is done with it, a little after its wait began.
      for (int i = 0; i < 2000 && QueuedLinesOfStation(station) != 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      ASSERT_EQ(QueuedLinesOfStation(station), 0u) << station;
      for (size_t i = 0; i < kShare + 50; ++i) controller.OnServerCommand(text.c_str(), "setvar|1|0|1|y$1");
      EXPECT_EQ(QueuedLinesOfStation(station), kShare) << station;
    }
    // The command servers hold their bound in all.
    EXPECT_EQ(QueuedServerLinesInEngine(), pomly::server::kMaxQueuedServerLinesInEngine);

    const std::string other = std::to_string(kOther);
    for (int i = 0; i < 100; ++i) controller.OnServerCommand(other.c_str(), "setvar|1|0|1|x$1");
    EXPECT_EQ(ranOf(kOther, 100), 100u);

    // The first station goes: its wait, its pipe and its lines with it; the others' stay held.
    ASSERT_NE(controller.TakeStation(kHeld[0]), nullptr);
    // Its queued lines give their places back at once; a line the worker holds for its turn check, once the worker
    // finds it cancelled.
    for (int i = 0; i < 2000 && QueuedLinesOfStation(kHeld[0]) != 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(QueuedLinesOfStation(kHeld[0]), 0u);
    // The other station's last line gives its count back just after it ran.
    for (int i = 0; i < 1000 && QueuedServerLinesInEngine() != 3 * kShare; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(QueuedServerLinesInEngine(), 3 * kShare);
    EXPECT_EQ(controller.Pipeline().WaitingPipes(), 3u);
    // Its pipe's bookkeeping goes once the workers have let go of its cancelled lines.
    PipeState state;
    for (int i = 0; i < 1000 && controller.Pipeline().FindPipeState(PipeKey::Server(kHeld[0], 1), state); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_FALSE(controller.Pipeline().FindPipeState(PipeKey::Server(kHeld[0], 1), state));
    const std::string first = std::to_string(kHeld[0]);
    controller.OnServerCommand(first.c_str(), "setvar|1|0|1|z$1");
    EXPECT_EQ(ranOf(kHeld[0], 1), 1u);
    EXPECT_EQ(ranOf(kHeld[1], 0), 0u);
  }
  // Whatever was left queued gave its places back with the controller.
  EXPECT_EQ(QueuedServerLinesInEngine(), 0u);
}

}  // namespace
