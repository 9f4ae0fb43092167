// The plug-ins' client core against the real engine program with the pages of one browser: 200 instances in one
// process each attach, register and are drawn by one engine; an engine that refuses an attach, or is busy, or a
// browser out of descriptors, is told to the page and no engine is ended.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "interfaces/engine_server.h"
#include "platform/com/class_objects.h"
#include "platform/com/create_instance.h"
#include "platform/com/registration.h"
#include "platform/com/server_connection.h"
#include "platform/com/server_heartbeat.h"
#include "platform/com/unix_socket.h"
#include "platform/clock.h"
#include "platform/process.h"
#include "platform/runtime_folder.h"
#include "platform/socket_address.h"
#include "platform/surface.h"
#include "platform/window.h"
#include "plugins/common/engine_client.h"
#include "tests/engine_server/main_thread_hold.h"
#include "tests/engine_server/surfaces.h"
#include "tests/plugins/client_fixture.h"
#include "tests/support/descriptor_shortage.h"
#include "tests/support/temp_dir.h"

namespace plugin_test {
namespace {

using Clock = std::chrono::steady_clock;

using server_test::WaitUntil;

// The newest frame presented to a window of each size, over every window surface of the session.
std::map<std::pair<int32_t, int32_t>, uint64_t> NewestFramesBySize() {
  std::map<std::pair<int32_t, int32_t>, uint64_t> frames;
  server_test::ForEachSurface([&](platform::HWND, int32_t width, int32_t height, uint64_t frame) {
    uint64_t& newest = frames[{width, height}];
    newest = std::max(newest, frame);
  });
  return frames;
}

using server_test::ServingEngine;

// One page: a plug-in window inside the browser's window, and the client core bound through the engine's class.
struct Page {
  Page(platform::HWND browserWindow, uint32_t width, uint32_t height,
       plugins::EngineBinding binding = plugins::DefaultEngineBinding())
      : client(host, plugins::kActiveXHost, std::move(binding)) {
    window = MakeTestWindow(browserWindow, static_cast<int>(width), static_cast<int>(height));
    client.SetSize(width, height);
    client.SetWindow(window, browserWindow);
    client.SetClosed(false);
  }
  ~Page() {
    client.ReleaseEngine();
    if (window != 0) platform::DestroyWindow(window);
  }
  RecordingHost host;
  plugins::EngineClient client;
  platform::HWND window = 0;
};

class ManyPages : public ::testing::Test {
 protected:
  void SetUp() override {
    // The engine loads the system's GL driver, whose allocations its leak check at exit would take long to report.
    setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
    setenv("ALSOFT_DRIVERS", "null", 1);
    platform::SetServerStartTimeoutMs(60000);
    ASSERT_EQ(server_test::RunPomly("/RegServer"), 0);
    browserWindow = MakeTestWindow(0, 800, 600);
  }
  void TearDown() override {
    pages.clear();
    if (browserWindow != 0) platform::DestroyWindow(browserWindow);
    for (platform::ProcessId pid : platform::TakeStartedServers()) {
      int code = 0;
      if (platform::WaitProcess(pid, 60000, &code) == platform::WaitResult::TimedOut) {
        ADD_FAILURE() << "engine " << pid << " did not end";
        platform::KillProcess(pid);
        platform::WaitProcess(pid, 10000, &code);
      }
    }
  }
  // The first page attaches and starts the one engine: its process.
  platform::ProcessId AttachFirstPage(uint32_t width, uint32_t height) {
    pages.push_back(std::make_unique<Page>(browserWindow, width, height));
    EXPECT_TRUE(pages.back()->client.AttachEngine());
    const std::vector<platform::ProcessId> started = platform::TakeStartedServers();
    EXPECT_EQ(started.size(), 1u);
    engine = started.empty() ? 0 : started[0];
    return engine;
  }

  platform::HWND browserWindow = 0;
  std::vector<std::unique_ptr<Page>> pages;
  platform::ProcessId engine = 0;
};

// 200 pages of one browser, each its own instance and window: every one attaches, is registered and drawn, by the
// one engine the first started (no second start, none ended); the first page's calls still answer afterwards.
TEST_F(ManyPages, TwoHundredPagesOfOneBrowserAreAllServedByOneEngine) {
  constexpr uint32_t kPages = 200;
  constexpr int32_t kHeight = 6;
  // Each page's width tells its drawn window apart.
  const auto widthOf = [](uint32_t i) { return static_cast<int32_t>(24 + i); };
  ASSERT_NE(AttachFirstPage(widthOf(0), kHeight), 0);
  const auto start = Clock::now();
  for (uint32_t i = 1; i < kPages; ++i) {
    pages.push_back(std::make_unique<Page>(browserWindow, widthOf(i), kHeight));
    ASSERT_TRUE(pages.back()->client.AttachEngine()) << "page " << i;
  }
  const double attached = std::chrono::duration<double>(Clock::now() - start).count();
  for (uint32_t i = 0; i < kPages; ++i) {
    EXPECT_TRUE(pages[i]->client.Ready()) << "page " << i;
    EXPECT_TRUE(pages[i]->host.events.empty()) << "page " << i;
  }
  size_t drawn = 0;
  WaitUntil([&] {
    const auto frames = NewestFramesBySize();
    drawn = 0;
    for (uint32_t i = 0; i < kPages; ++i) {
      const auto found = frames.find({widthOf(i), kHeight});
      drawn += found != frames.end() && found->second >= 1 ? 1 : 0;
    }
    return drawn == kPages;
  }, std::chrono::seconds(240));
  std::printf("figure: %u pages of one process attached in %.1f s; %zu drawn\n", kPages, attached, drawn);
  EXPECT_EQ(drawn, kPages);
  EXPECT_TRUE(platform::TakeStartedServers().empty()) << "a second engine was started";
  EXPECT_EQ(kill(engine, 0), 0) << "the engine was ended";
  EXPECT_EQ(ServingEngine(), engine);
  // The first page is served on: what it sets is read back.
  plugins::EngineClient& first = pages[0]->client;
  first.CreateViewport(1);
  first.SetViewportPositionAndSize(0, 0, 0, 20, 5);
  EXPECT_TRUE(WaitUntil([&] { return first.GetViewportWidth(0) == 20; }, std::chrono::seconds(60)));
}

// An engine whose connections are all held by this browser refuses one more page's attach: the page gets
// OnPomlyError with the refusal's code (not "ready", not the engine-missing text), and the engine is not ended: the
// same process serves on and the other pages' calls answer.
TEST_F(ManyPages, AnAttachTheEngineRefusesIsToldToThePageAndEndsNoEngine) {
  constexpr rlim_t kConnections = 8;
  ASSERT_NE(AttachFirstPage(64, 48), 0);
  // The engine serves as many connections as its descriptor limit leaves room for (it keeps 512 for its files; a
  // connection takes its own and its first window's).
  rlimit old{};
  ASSERT_EQ(prlimit(engine, RLIMIT_NOFILE, nullptr, &old), 0);
  rlimit low = old;
  low.rlim_cur = platform::kDescriptorsBesideConnections + platform::kDescriptorsPerNewConnection * kConnections;
  ASSERT_EQ(prlimit(engine, RLIMIT_NOFILE, &low, nullptr), 0);
  platform::CLSID clsid;
  ASSERT_EQ(platform::CLSIDFromProgID(u"JEXEngineServer.JEXEngineServer", &clsid), platform::S_OK);
  std::vector<IJEXEngineServer*> held;
  for (rlim_t i = 1; i < kConnections; ++i) {
    IJEXEngineServer* proxy = nullptr;
    ASSERT_EQ(platform::CoCreateInstance(clsid, nullptr, platform::CLSCTX_ALL, IID_IJEXEngineServer,
                                         reinterpret_cast<void**>(&proxy)),
              platform::S_OK);
    held.push_back(proxy);
  }
  pages.push_back(std::make_unique<Page>(browserWindow, 32, 24));
  Page& refused = *pages.back();
  EXPECT_FALSE(refused.client.AttachEngine());
  EXPECT_FALSE(refused.client.Ready());
  EXPECT_FALSE(refused.client.EngineMissing());
  ASSERT_EQ(refused.host.events.size(), 1u);
  EXPECT_EQ(refused.host.events[0].id, plugins::PageEventId::OnPomlyError);
  ASSERT_FALSE(refused.host.events[0].fields.empty());
  EXPECT_EQ(plugins::FieldNumber(refused.host.events[0].fields[0]),
            static_cast<uint32_t>(platform::E_OUTOFMEMORY));
  EXPECT_EQ(refused.host.log.find("_KillProcess"), std::string::npos) << refused.host.log;
  ASSERT_EQ(prlimit(engine, RLIMIT_NOFILE, &old, nullptr), 0);
  EXPECT_EQ(kill(engine, 0), 0) << "the engine was ended";
  EXPECT_EQ(ServingEngine(), engine);
  EXPECT_TRUE(platform::TakeStartedServers().empty());
  plugins::EngineClient& first = pages[0]->client;
  first.CreateViewport(1);
  first.SetViewportPositionAndSize(0, 0, 0, 20, 5);
  EXPECT_TRUE(WaitUntil([&] { return first.GetViewportWidth(0) == 20; }, std::chrono::seconds(60)));
  for (IJEXEngineServer* proxy : held) proxy->Release();
}

// The engine's main thread is held (a long window removal, any long work) while another page attaches. The
// attach's own wait for its answer runs out, but the engine answers the cheap question off its main thread, so it
// is not taken for stale: the page gets OnPomlyError with the time-out, and once the hold ends the same engine
// binds the next page.
TEST_F(ManyPages, AnAttachWhileTheEnginesMainThreadIsHeldEndsNoEngine) {
  ASSERT_NE(AttachFirstPage(64, 48), 0);
  platform::CLSID clsid;
  ASSERT_EQ(platform::CLSIDFromProgID(u"JEXEngineServer.JEXEngineServer", &clsid), platform::S_OK);
  IJEXEngineServer* holder = nullptr;
  ASSERT_EQ(platform::CoCreateInstance(clsid, nullptr, platform::CLSCTX_ALL, IID_IJEXEngineServer,
                                       reinterpret_cast<void**>(&holder)),
            platform::S_OK);
  {
    server_test::MainThreadHold hold(holder);
    ASSERT_TRUE(hold.Held());
    // The attach stops waiting for its answer long before the hold ends.
    platform::SetServerStartTimeoutMs(1000);
    pages.push_back(std::make_unique<Page>(browserWindow, 32, 24));
    Page& waiting = *pages.back();
    const auto start = Clock::now();
    EXPECT_FALSE(waiting.client.AttachEngine());
    std::printf("figure: an attach while the main thread is held failed after %.1f s\n",
                std::chrono::duration<double>(Clock::now() - start).count());
    platform::SetServerStartTimeoutMs(60000);
    EXPECT_TRUE(hold.Held());
    EXPECT_FALSE(waiting.client.Ready());
    EXPECT_FALSE(waiting.client.EngineMissing());
    ASSERT_EQ(waiting.host.events.size(), 1u);
    EXPECT_EQ(waiting.host.events[0].id, plugins::PageEventId::OnPomlyError);
    ASSERT_FALSE(waiting.host.events[0].fields.empty());
    EXPECT_EQ(plugins::FieldNumber(waiting.host.events[0].fields[0]), static_cast<uint32_t>(platform::RPC_E_TIMEOUT));
    EXPECT_EQ(waiting.host.log.find("_KillProcess"), std::string::npos) << waiting.host.log;
    EXPECT_EQ(kill(engine, 0), 0) << "the engine was ended";
    EXPECT_EQ(platform::AskLocalServer(clsid, plugins::kEngineAnswerWaitMs), platform::ServerAnswer::Answers);
  }
  pages.push_back(std::make_unique<Page>(browserWindow, 40, 30));
  EXPECT_TRUE(pages.back()->client.AttachEngine());
  EXPECT_EQ(ServingEngine(), engine);
  EXPECT_TRUE(platform::TakeStartedServers().empty());
  holder->Release();
}

// A browser out of descriptors can make no socket and read no registry: that says nothing about the engine. The
// page's attach fails with OnPomlyError and no engine-missing text, no engine is ended, and the engine serves on.
TEST_F(ManyPages, AnAttachOutOfDescriptorsFailsForThePageAndEndsNoEngine) {
  ASSERT_NE(AttachFirstPage(64, 48), 0);
  pages.push_back(std::make_unique<Page>(browserWindow, 32, 24));
  Page& starved = *pages.back();
  bool attached = true;
  bool made = false;
  {
    pomly_test::DescriptorShortage shortage;
    made = shortage.Made();
    if (made) attached = starved.client.AttachEngine();
  }
  ASSERT_TRUE(made);
  EXPECT_FALSE(attached);
  EXPECT_FALSE(starved.client.Ready());
  EXPECT_FALSE(starved.client.EngineMissing());
  ASSERT_EQ(starved.host.events.size(), 1u);
  EXPECT_EQ(starved.host.events[0].id, plugins::PageEventId::OnPomlyError);
  ASSERT_EQ(starved.host.events[0].fields.size(), 3u);
  EXPECT_EQ(starved.host.events[0].fields[1], plugins::kEngineUnreachableText);
  EXPECT_EQ(starved.host.log.find("_KillProcess"), std::string::npos) << starved.host.log;
  EXPECT_EQ(kill(engine, 0), 0) << "the engine was ended";
  EXPECT_EQ(ServingEngine(), engine);
  EXPECT_TRUE(platform::TakeStartedServers().empty());
  plugins::EngineClient& first = pages[0]->client;
  first.CreateViewport(1);
  first.SetViewportPositionAndSize(0, 0, 0, 20, 5);
  EXPECT_TRUE(WaitUntil([&] { return first.GetViewportWidth(0) == 20; }, std::chrono::seconds(60)));
}

// A stopped engine answers nothing: the page's attach waits for the bind's answer no longer than its bound, the
// cheap question gets no answer either, and only then is the engine ended and another started, which the page binds.
TEST_F(ManyPages, AStoppedEngineIsEndedAndTheAttachBindsAnotherOne) {
  ASSERT_NE(AttachFirstPage(64, 48), 0);
  ASSERT_EQ(kill(engine, SIGSTOP), 0);
  plugins::EngineBinding binding = plugins::DefaultEngineBinding();
  int binds = 0;
  binding.create = [&binds, create = binding.create](IJEXEngineServer** out) {
    // The first bind stops waiting for the stopped engine soon; the second waits as long as a start may take.
    platform::SetServerStartTimeoutMs(binds++ == 0 ? 1000 : 60000);
    return create(out);
  };
  pages.push_back(std::make_unique<Page>(browserWindow, 32, 24, std::move(binding)));
  Page& page = *pages.back();
  const auto start = Clock::now();
  EXPECT_TRUE(page.client.AttachEngine());
  std::printf("figure: an attach beside a stopped engine bound a new one after %.1f s\n",
              std::chrono::duration<double>(Clock::now() - start).count());
  EXPECT_EQ(binds, 2);
  EXPECT_TRUE(page.host.events.empty());
  EXPECT_NE(page.host.log.find("_KillProcess"), std::string::npos) << page.host.log;
  int code = 0;
  EXPECT_EQ(platform::WaitProcess(engine, 10000, &code), platform::WaitResult::Exited);
  EXPECT_EQ(code, 128 + SIGKILL);
  const std::vector<platform::ProcessId> started = platform::TakeStartedServers();
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(ServingEngine(), started[0]);
  // The new engine is waited for at the end as the first one would have been.
  pages.clear();
  if (platform::WaitProcess(started[0], 60000, &code) == platform::WaitResult::TimedOut) {
    ADD_FAILURE() << "engine " << started[0] << " did not end";
    platform::KillProcess(started[0]);
    platform::WaitProcess(started[0], 10000, &code);
  }
}

// Another process of the user storms the engine's socket: a few hundred threads that connect, ask for the engine's
// object and close, again and again. Pages of this browser attach meanwhile: each binds the engine that serves,
// none ends it (attach times printed).
TEST_F(ManyPages, PagesAttachThroughAnotherProcesssConnectStormAndNoEngineIsEnded) {
  constexpr int kThreads = 300;
  constexpr int kStormSeconds = 8;
  constexpr int kPages = 4;
  ASSERT_NE(AttachFirstPage(64, 48), 0);
  pomly_test::TempDir folder;
  const std::string out = folder.File("storm");
  platform::ProcessId storm = 0;
  ASSERT_TRUE(platform::SpawnProcess(server_test::Tools() + "/pomly_connect_storm",
                                     {std::to_string(kThreads), std::to_string(kStormSeconds), out}, &storm));
  const auto lines = [&] {
    std::vector<std::string> read;
    std::ifstream in(out);
    for (std::string line; std::getline(in, line);) read.push_back(line);
    return read;
  };
  EXPECT_TRUE(WaitUntil([&] { return !lines().empty(); }, std::chrono::seconds(60)));
  for (int i = 0; i < kPages; ++i) {
    pages.push_back(std::make_unique<Page>(browserWindow, 32 + i, 24));
    Page& page = *pages.back();
    const auto start = Clock::now();
    EXPECT_TRUE(page.client.AttachEngine()) << page.host.log;
    std::printf("figure: page %d attached beside a storm of %d connecting threads in %.3f s\n", i + 1, kThreads,
                std::chrono::duration<double>(Clock::now() - start).count());
    EXPECT_EQ(page.host.log.find("_KillProcess"), std::string::npos) << page.host.log;
    EXPECT_EQ(ServingEngine(), engine);
  }
  int code = -1;
  EXPECT_EQ(platform::WaitProcess(storm, 120000, &code), platform::WaitResult::Exited);
  EXPECT_EQ(code, 0);
  const std::vector<std::string> said = lines();
  ASSERT_EQ(said.size(), 2u);
  unsigned long long answered = 0, unanswered = 0, timedOut = 0;
  ASSERT_EQ(std::sscanf(said[1].c_str(), "done %llu %llu %llu", &answered, &unanswered, &timedOut), 3);
  std::printf("figure: the storm's connections in %d s: %llu answered (%.0f a second), %llu unanswered, %llu connects "
              "timed out\n", kStormSeconds, answered, static_cast<double>(answered) / kStormSeconds, unanswered,
              timedOut);
  EXPECT_GT(answered, 0u);
  EXPECT_EQ(kill(engine, 0), 0) << "the engine was ended";
  EXPECT_TRUE(platform::TakeStartedServers().empty());
  for (const auto& page : pages) EXPECT_TRUE(page->client.Ready());
}

// A door that takes no connection (its backlog full, as under a storm of connects) before a server that keeps its
// heartbeat: the attach ends no engine, tries once more, and tells the page the engine is busy. Before a heartbeat
// gone stale the same door is a dead engine's: engines are ended and the page shows the engine missing.
TEST_F(ManyPages, AnUnansweredDoorIsTakenForADeadEngineOnlyWhenItsHeartbeatIsStale) {
  // This process stands in for the server: it holds the class's lock and listens on its socket with the smallest
  // backlog, filled by one connect that is never taken.
  const std::string socketPath = platform::ClassSocketPath(CLSID_JEXEngineServer);
  ASSERT_FALSE(platform::PrivateRuntimeFolder(platform::kComFolderName).empty());
  bool busy = false;
  const int lock = platform::com_socket::LockFile(socketPath + ".lock", busy);
  ASSERT_GE(lock, 0);
  const platform::SocketAddress address(socketPath);
  ASSERT_TRUE(address.Valid());
  const int door = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(door, 0);
  ASSERT_EQ(bind(door, address.Get(), address.Size()), 0);
  ASSERT_EQ(listen(door, 0), 0);
  std::vector<int> fillers;
  for (;;) {
    const int filler = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    ASSERT_GE(filler, 0);
    fillers.push_back(filler);
    if (connect(filler, address.Get(), address.Size()) != 0) break;
    ASSERT_LT(fillers.size(), 64u);
  }
  platform::SetServerStartTimeoutMs(500);
  struct Case {
    const char* name;
    bool beating;  // the heartbeat is kept fresh all along; else it is 6 s old
    int ended;     // times engines are ended
  };
  const Case cases[] = {{"a fresh heartbeat", true, 0}, {"a stale heartbeat", false, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::atomic<bool> beat{c.beating};
    std::thread beater;
    if (c.beating) {
      ASSERT_TRUE(platform::WriteClassHeartbeat(CLSID_JEXEngineServer));
      beater = std::thread([&beat] {
        while (beat.load()) {
          platform::WriteClassHeartbeat(CLSID_JEXEngineServer);
          std::this_thread::sleep_for(std::chrono::milliseconds(platform::kHeartbeatPeriodMs));
        }
      });
    } else {
      const std::string heartbeat = platform::PrivateRuntimeFolder(platform::kComFolderName) + "/" +
                                    platform::ClassHeartbeatName(CLSID_JEXEngineServer);
      ASSERT_TRUE(pomly_test::WriteFileBytes(
          heartbeat, platform::FormatHeartbeat({static_cast<int32_t>(platform::CurrentProcessId()),
                                                platform::MonotonicMilliseconds() - 6000})));
    }
    int ended = 0;
    plugins::EngineBinding binding = plugins::DefaultEngineBinding();
    binding.endStaleEngines = [&ended] { ++ended; };
    binding.retryWaitMs = 0;
    Page page(browserWindow, 32, 24, std::move(binding));
    const auto start = Clock::now();
    EXPECT_FALSE(page.client.AttachEngine());
    std::printf("figure: an attach before a door that takes nothing, with %s, gave up after %.1f s\n", c.name,
                std::chrono::duration<double>(Clock::now() - start).count());
    beat.store(false);
    if (beater.joinable()) beater.join();
    EXPECT_EQ(ended, c.ended);
    EXPECT_FALSE(page.client.Ready());
    EXPECT_EQ(page.client.EngineMissing(), !c.beating);
    if (c.beating) {
      ASSERT_EQ(page.host.events.size(), 1u);
      EXPECT_EQ(page.host.events[0].id, plugins::PageEventId::OnPomlyError);
      ASSERT_EQ(page.host.events[0].fields.size(), 3u);
      EXPECT_EQ(plugins::FieldNumber(page.host.events[0].fields[0]), static_cast<uint32_t>(platform::RPC_E_TIMEOUT));
      EXPECT_EQ(page.host.events[0].fields[1], plugins::kEngineBusyText);
      EXPECT_EQ(page.host.log.find("_KillProcess"), std::string::npos) << page.host.log;
    } else {
      EXPECT_TRUE(page.host.events.empty());
    }
  }
  EXPECT_TRUE(platform::TakeStartedServers().empty());
  for (const int filler : fillers) close(filler);
  close(door);
  unlink(socketPath.c_str());
  platform::RemoveClassHeartbeat(CLSID_JEXEngineServer);
  platform::com_socket::Close(lock);
}

}  // namespace
}  // namespace plugin_test
