// What each client connection makes goes with it, and no more: two connections on one window, commands on windows
// a connection never registered, each connection's share and the engine's bound, and the bounds of texts, log-ins
// and station requests, each refusal answered S_FALSE.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/crc32.h"
#include "engine/engine.h"
#include "interfaces/engine_messages.h"
#include "net/collector_controller.h"
#include "platform/message_queue.h"
#include "platform/window.h"
#include "server/command_quota.h"
#include "server/engine_server_values.h"
#include "tests/engine_server/server_test_env.h"

namespace {

using platform::S_FALSE;
using platform::S_OK;
using pomly::server::Caller;
using pomly::server::ScopedCaller;
using server_test::Text;

// Set to let the log-ins to "http://slow" end.
std::atomic<bool> g_slowEnds{false};
// The stations whose log-ins have run.
std::mutex g_loginsMutex;
std::set<std::string> g_loginsRun;
bool LoginRan(const std::string& url) {
  std::lock_guard<std::mutex> lock(g_loginsMutex);
  return g_loginsRun.count(url) != 0;
}

// A session client whose log-ins to "http://slow" wait until it is aborted or let go; every other call answers at
// once.
class QuietStationClient final : public JEX_IServerInterface {
 public:
  explicit QuietStationClient(std::string url) : m_url(std::move(url)) {}
  void SetObserver(ICmdObserver*) override {}
  void RemoveObserver(ICmdObserver*) override {}
  uint32_t Login(uint32_t, const std::u16string&, const std::string&, const std::string&, bool) override {
    while (m_url == "http://slow" && !m_abort.load() && !g_slowEnds.load()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::lock_guard<std::mutex> lock(g_loginsMutex);
    g_loginsRun.insert(m_url);
    return kLoginOk;
  }
  uint32_t Register(const std::string&) override { return kRegisterOk; }
  uint32_t Unregister(const std::string&) override { return kUnregisterOk; }
  uint32_t UpdateProfile(const std::u16string&) override { return kUpdateProfileOk; }
  void Abort() override { m_abort.store(true); }
  void SetSessionId(const std::string&) override {}
  bool Reconnect() override { return false; }

 private:
  std::string m_url;
  std::atomic<bool> m_abort{false};
};

// Two connections of one process, and one of another.
constexpr Caller kA{7001, 4242};
constexpr Caller kB{7002, 4242};
constexpr Caller kOther{7003, 5353};

class ConnectionShareTest : public server_test::ServerTest {
 protected:
  void SetUp() override {
    ServerTest::SetUp();
    g_slowEnds.store(false);
    {
      std::lock_guard<std::mutex> lock(g_loginsMutex);
      g_loginsRun.clear();
    }
    Make([this](pomly::server::EngineServerOptions& options) {
      options.makeStationClient = [](ICmdObserver*, const std::string& url) {
        return std::make_unique<QuietStationClient>(url);
      };
      // The main thread's queue: taken by a test that holds the slices of closed connections' windows back, else
      // they run at once.
      options.postToMainThread = [this](std::function<void()> work) {
        if (!m_holdSlices) return false;
        m_posted.push_back(std::move(work));
        return true;
      };
    });
    Register();
    m_unbound = server_test::MakeClientWindow();
  }
  void TearDown() override {
    ServerTest::TearDown();
    platform::DestroyWindow(m_unbound);
  }
  // The SETVAR texts that have run, in the order they ran.
  std::vector<std::string> VariablesRun() {
    std::vector<std::string> texts;
    for (const server_test::Ran& ran : m_ran.Now()) {
      if (ran.record.type == pomly::server::JEX_COMMAND_SETVAR) texts.push_back(ran.record.text3);
    }
    return texts;
  }
  // The commands the caller's connection still holds once its closed connection's are gone, past those the test's
  // recorder keeps (a copy of a record that ran keeps its ticket): one a worker holds between its pop and its turn
  // check goes when the worker sees it is stale, a moment later.
  size_t SettledCommandsOf(Caller caller) {
    const auto kept = [&] {
      const std::vector<server_test::Ran> ran = m_ran.Now();
      return static_cast<size_t>(std::count_if(ran.begin(), ran.end(), [&](const server_test::Ran& r) {
        return r.record.owner == caller.connection && r.record.ticket != nullptr;
      }));
    };
    for (int i = 0; i < 250 && pomly::server::QueuedCommandsOfConnection(caller.connection) != kept(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return pomly::server::QueuedCommandsOfConnection(caller.connection) - kept();
  }
  void Closed(Caller caller, const std::vector<uint32_t>& handles) {
    ScopedCaller as(caller);
    m_server->OnConnectionClosed(handles);
  }

  // Runs what was posted to the main thread, and what that posts, until nothing is left.
  void RunPosted() {
    while (!m_posted.empty()) {
      std::function<void()> work = std::move(m_posted.front());
      m_posted.erase(m_posted.begin());
      work();
    }
  }

  platform::HWND m_unbound = 0;
  bool m_holdSlices = false;
  std::vector<std::function<void()>> m_posted;
};

// A and B both register the window, log in and queue on its pipe 1 (the same pipe) behind A's long wait; A also
// has a long wait on pipe 2. A goes: its station and its commands go, B's stay and run in order; B's end then takes the rest.
TEST_F(ConnectionShareTest, AClosingConnectionLeavesWhatAnotherMadeOnTheSameWindow) {
  uint32_t stationA = 0, stationB = 0;
  {
    ScopedCaller as(kA);
    ASSERT_EQ(m_server->RegisterWindow(m_hwnd, 320, 180, 0), S_OK);
    stationA = Login(m_hwnd, u"http://a");
    ASSERT_EQ(m_server->WaitBySecond(m_hwnd, 1, 600.0f), S_OK);
    ASSERT_EQ(m_server->SetVariable(m_hwnd, 1, 1, 1, Text(u"from"), Text(u"a")), S_OK);
    ASSERT_EQ(m_server->WaitBySecond(m_hwnd, 2, 600.0f), S_OK);
    ASSERT_EQ(m_server->SetVariable(m_hwnd, 2, 1, 1, Text(u"from"), Text(u"a2")), S_OK);
  }
  {
    ScopedCaller as(kB);
    ASSERT_EQ(m_server->RegisterWindow(m_hwnd, 320, 180, 0), S_OK);
    stationB = Login(m_hwnd, u"http://b");
    ASSERT_EQ(m_server->SetVariable(m_hwnd, 1, 1, 1, Text(u"from"), Text(u"b")), S_OK);
    ASSERT_EQ(m_server->SetVariable(m_hwnd, 1, 1, 1, Text(u"then"), Text(u"b")), S_OK);
  }

  Closed(kA, {m_hwnd});
  EXPECT_FALSE(Listed(stationA));
  EXPECT_TRUE(Listed(stationB));
  EXPECT_EQ(m_server->WindowStations(m_hwnd), std::vector<uint32_t>{stationB});
  // B's commands come in their order, behind A's emptied ones, without waiting for the end of A's wait (600 s,
  // far past the few seconds waited here).
  for (int i = 0; i < 250 && VariablesRun().size() < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(VariablesRun(), (std::vector<std::string>{"from$b", "then$b"}));

  {
    ScopedCaller as(kB);
    EXPECT_EQ(m_server->UnregisterWindow(m_hwnd), S_OK);
  }
  EXPECT_FALSE(Listed(stationB));
  EXPECT_TRUE(m_server->WindowStations(m_hwnd).empty());
  EXPECT_EQ(VariablesRun().size(), 2u);
}

// A connection goes while its window waits for its slice, and another binds the same handle meanwhile (a page
// opened again in the same window): the handle finds the new window at once, and what the new binding makes on it
// stays once the slice and the frame after it took the old window.
TEST_F(ConnectionShareTest, ABindOfAHandleWhoseWindowWaitsForItsSliceFindsItsOwnWindow) {
  m_holdSlices = true;
  const auto foundId = [&] {
    platform::RecursiveLock hold(Engine().GetWindowLock());
    const JEX_RenderWindow* window = Engine().FindRenderWindow(m_unbound);
    return window != nullptr ? static_cast<int64_t>(window->id) : -1;
  };
  {
    ScopedCaller as(kA);
    ASSERT_EQ(m_server->RegisterWindow(m_unbound, 320, 180, 0), S_OK);
  }
  const int64_t old = foundId();
  ASSERT_NE(old, -1);
  Closed(kA, {m_unbound});
  ASSERT_EQ(m_posted.size(), 1u) << "the slice waits behind the calls";
  uint32_t station = 0;
  {
    ScopedCaller as(kB);
    ASSERT_EQ(m_server->RegisterWindow(m_unbound, 320, 180, 0), S_OK);
    station = Login(m_unbound, u"http://b");
    ASSERT_TRUE(Engine().CreateViewports(m_unbound, 3));
  }
  const int64_t bound = foundId();
  EXPECT_NE(bound, -1);
  EXPECT_NE(bound, old) << "the new binding's calls went to the window of the connection that went";
  RunPosted();
  for (int i = 0; i < 250 && Engine().RenderWindowCount() != 2; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(Engine().RenderWindowCount(), 2u) << "the fixture's window and the new binding's";
  EXPECT_EQ(foundId(), bound);
  {
    platform::RecursiveLock hold(Engine().GetWindowLock());
    JEX_RenderWindow* window = Engine().FindRenderWindow(m_unbound);
    ASSERT_NE(window, nullptr);
    platform::RecursiveLock viewports(window->viewportLock);
    EXPECT_EQ(window->viewports.size(), 3u);
  }
  EXPECT_TRUE(Listed(station));
  EXPECT_EQ(m_server->WindowStations(m_unbound), std::vector<uint32_t>{station});
  {
    ScopedCaller as(kB);
    EXPECT_EQ(m_server->UnregisterWindow(m_unbound), S_OK);
  }
  EXPECT_EQ(foundId(), -1) << "one registration was left, the new binding's";
}

// A page whose collector message is refused (its endpoint list is past the collector's bound in bytes, though
// within the page's bound in characters) hears of it once, on the window its connection registered; the window
// another connection registered hears nothing.
TEST_F(ConnectionShareTest, ACollectorRefusalIsToldToTheCallersWindowsAlone) {
  const std::u16string list(JEX_JEXCollectorController::kMaxEndpointListBytes / 2 + 1, u'\u00e9');
  {
    ScopedCaller as(kB);
    ASSERT_EQ(m_server->RegisterWindow(m_unbound, 320, 180, 0), S_OK);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(m_server->SendMessageToJexCollector(Text(list), Text(u"m")), S_OK);
  }
  const auto statuses = [](platform::HWND hwnd) {
    size_t count = 0;
    platform::MSG msg;
    while (platform::PeekMessage(&msg, hwnd, WM_ENGINE_STATUS, WM_ENGINE_STATUS, platform::PM_REMOVE)) ++count;
    return count;
  };
  EXPECT_EQ(statuses(m_unbound), 1u);
  EXPECT_EQ(statuses(m_hwnd), 0u);
  ScopedCaller as(kB);
  EXPECT_EQ(m_server->UnregisterWindow(m_unbound), S_OK);
}

// Commands a connection queued on a window it never registered go when it closes, and give its share back; the
// same pipe is fresh for the next connection. The shares are the connection's: A fills its commands behind a long
// wait and its station requests behind a log-in that hangs, and is refused S_FALSE, while B, another connection
// (another page) of the same process, queues and runs 100 imports and logs in meanwhile, and a client of another
// process is served.
TEST_F(ConnectionShareTest, CommandsGoWithTheConnectionThatQueuedThemAndTheSharesArePerConnection) {
  using pomly::server::kMaxQueuedCommandsPerConnection;
  using pomly::server::kMaxStationRequestsPerConnection;
  {
    ScopedCaller as(kA);
    Login(m_hwnd, u"http://slow");  // the worker's first request: it hangs there
    size_t commits = 0;
    while (commits < kMaxStationRequestsPerConnection && m_server->CommitViewportChanges(m_hwnd) == S_OK) ++commits;
    EXPECT_LE(commits, kMaxStationRequestsPerConnection / 2);
    EXPECT_EQ(m_server->StationWorker()->QueuedBy(kA.connection), kMaxStationRequestsPerConnection)
        << "each commit queues two requests";
    ASSERT_EQ(m_server->WaitBySecond(m_unbound, 7, 600.0f), S_OK);
    size_t queued = 0;
    while (queued < 2 * kMaxQueuedCommandsPerConnection &&
           m_server->SetVariable(m_unbound, 7, 1, 1, Text(u"n"), Text(u"v")) == S_OK) {
      ++queued;
    }
    // The wait may have been taken (and its ticket given back) before the share was filled.
    EXPECT_GE(queued, kMaxQueuedCommandsPerConnection - 1);
    EXPECT_LE(queued, kMaxQueuedCommandsPerConnection);
    EXPECT_EQ(m_server->SetVariable(m_unbound, 8, 1, 1, Text(u"n"), Text(u"v")), S_FALSE) << "on any pipe";
  }
  {
    ScopedCaller as(kB);
    uint32_t external = 0;
    for (int i = 0; i < 100; ++i) {
      ASSERT_EQ(m_server->Import(m_unbound, 8, 1, Text(u"file:///b" + std::u16string(1, u'0' + i % 10) + u".jex"),
                                 &external),
                S_OK)
          << i;
    }
    EXPECT_NE(Login(m_unbound, u"http://b"), 0u);
    // Queued, or already taken by a free worker.
    EXPECT_LE(m_server->StationWorker()->QueuedBy(kB.connection), 1u);
  }
  {
    ScopedCaller as(kOther);
    EXPECT_EQ(m_server->SetVariable(m_unbound, 9, 1, 1, Text(u"n"), Text(u"v")), S_OK);
  }
  const auto importsRun = [&] {
    const std::vector<server_test::Ran> ran = m_ran.Now();
    return std::count_if(ran.begin(), ran.end(), [](const server_test::Ran& r) {
      return r.record.type == pomly::server::JEX_COMMAND_IMPORT && r.record.owner == kB.connection;
    });
  };
  for (int i = 0; i < 500 && importsRun() < 100; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(importsRun(), 100) << "B's imports run while A's share is full";
  EXPECT_GE(pomly::server::QueuedCommandsOfConnection(kA.connection), kMaxQueuedCommandsPerConnection - 1);
  // A's hanging log-in holds one worker: B's log-in is carried meanwhile.
  for (int i = 0; i < 500 && !LoginRan("http://b"); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_TRUE(LoginRan("http://b"));
  g_slowEnds.store(true);

  Closed(kA, {});
  EXPECT_EQ(SettledCommandsOf(kA), 0u);
  {
    ScopedCaller as(kB);
    EXPECT_EQ(m_server->SetVariable(m_unbound, 7, 1, 1, Text(u"after"), Text(u"b")), S_OK);
  }
  for (int i = 0; i < 250 && VariablesRun().size() < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const std::vector<std::string> ran = VariablesRun();
  EXPECT_EQ(ran.size(), 2u);
  EXPECT_NE(std::find(ran.begin(), ran.end(), "after$b"), ran.end()) << "pipe 7 starts again for the next client";
  Closed(kB, {});
  Closed(kOther, {});
  for (int i = 0; i < 250 && !m_server->WindowPipes(m_unbound).empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(m_server->WindowPipes(m_unbound).empty());
}

// 200 pages of one process, each behind a wait of ten minutes on a pipe of its own, queue until refused: the engine
// stops within twice its bound (past the bound a page gets its fair part of it, then only the floor each page
// keeps), every page holds at least its floor, the pages that came first hold no more than their share, and a page
// of another process is still served and run. All goes with the pages.
TEST_F(ConnectionShareTest, ManyPagesEachAtTheirShareKeepTheEngineWithinItsBound) {
  using namespace pomly::server;
  constexpr size_t kPages = 200;
  std::vector<size_t> held(kPages);
  for (size_t page = 0; page < kPages; ++page) {
    ScopedCaller as(Caller{20000 + page, 4242});
    const uint32_t pipe = static_cast<uint32_t>(100 + page);
    ASSERT_EQ(m_server->WaitBySecond(m_unbound, pipe, 600.0f), S_OK) << page;
    while (held[page] < kMaxQueuedCommandsPerConnection &&
           m_server->SetVariable(m_unbound, pipe, 1, 1, Text(u"n"), Text(u"v")) == S_OK) {
      ++held[page];
    }
  }
  const size_t total = QueuedCommandsInEngine();
  const size_t least = *std::min_element(held.begin(), held.end());
  const size_t most = *std::max_element(held.begin(), held.end());
  std::printf("figure: %zu pages queued until refused: the engine holds %zu commands of %zu bytes (bound %zu + %zu "
              "a page), each page %zu to %zu\n",
              kPages, total, QueuedCommandBytesInEngine(), kMaxQueuedCommandsInEngine, kQueuedCommandsFloor, least,
              most);
  EXPECT_GE(total, kMaxQueuedCommandsInEngine);
  EXPECT_LE(total, 2 * kMaxQueuedCommandsInEngine + kPages * kQueuedCommandsFloor);
  EXPECT_LE(QueuedCommandBytesInEngine(), 2 * kMaxQueuedCommandBytesInEngine + kPages * kQueuedCommandBytesFloor);
  EXPECT_GE(least, kQueuedCommandsFloor - 1) << "the wait may have run and given its ticket back";
  EXPECT_LE(most, kMaxQueuedCommandsPerConnection);
  {
    ScopedCaller as(kOther);
    EXPECT_EQ(m_server->SetVariable(m_unbound, 9, 1, 1, Text(u"other"), Text(u"process")), S_OK);
  }
  for (int i = 0; i < 500 && VariablesRun().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(VariablesRun(), std::vector<std::string>{"other$process"});

  for (size_t page = 0; page < kPages; ++page) Closed(Caller{20000 + page, 4242}, {});
  Closed(kOther, {});
  // What is left are the tickets of the copies the test's recorder keeps of the commands that ran.
  const auto kept = [&] {
    const std::vector<server_test::Ran> ran = m_ran.Now();
    return static_cast<size_t>(
        std::count_if(ran.begin(), ran.end(), [](const server_test::Ran& r) { return r.record.ticket != nullptr; }));
  };
  for (int i = 0; i < 500 && QueuedCommandsInEngine() != kept(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(QueuedCommandsInEngine(), kept());
}

// Window pixels: one window past its bound is refused and a 4K screen's is served; near the bound of all windows
// the connection holding the most is refused first while the others are still served, up to the bound itself, and
// past it a connection short of its part still is, the one most past its part drawing a window smaller. A resize
// past a window's bound is scaled down to it, growth past a connection's part is refused (the window keeping its
// size), shrinking always is taken; the pixels go with the windows of a closed connection.
TEST_F(ConnectionShareTest, WindowPixelsAreBoundedAndTheBiggestHolderIsRefusedFirst) {
  constexpr Caller kC{7004, 5353};
  std::vector<platform::HWND> windows;
  const auto window = [&] { return windows.emplace_back(server_test::MakeClientWindow()); };
  const auto registered = [&](Caller caller, platform::HWND hwnd, uint32_t w, uint32_t h) {
    ScopedCaller as(caller);
    return m_server->RegisterWindow(hwnd, w, h, 0);
  };
  const auto size = [&](platform::HWND hwnd) {
    platform::RecursiveLock hold(Engine().GetWindowLock());
    const JEX_RenderWindow* found = Engine().FindRenderWindow(hwnd);
    return found == nullptr ? std::pair<int, int>{0, 0} : std::pair<int, int>{found->width.Get(), found->height.Get()};
  };
  // A closed window leaves the list at once and holds its pixels until the frame loop has released it.
  const auto awaitWindows = [&](size_t count) {
    for (int i = 0; i < 250 && (Engine().RenderWindowCount() != count || Engine().RemovedWindowCount() != 0); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(Engine().RenderWindowCount(), count);
    EXPECT_EQ(Engine().RemovedWindowCount(), 0u);
  };
  EXPECT_EQ(registered(kA, window(), 4097, 2048), platform::E_OUTOFMEMORY);
  EXPECT_EQ(registered(kA, window(), 16384, 16384), platform::E_OUTOFMEMORY);
  EXPECT_EQ(Engine().RenderWindowCount(), 1u) << "only the fixture's window";
  std::vector<uint32_t> ofA{window()};
  ASSERT_EQ(registered(kA, ofA[0], 3840, 2160), S_OK);
  // A grows toward three quarters of the bound of all windows (48 Mi pixels) and is refused there, the biggest.
  while (registered(kA, window(), 4096, 2048) == S_OK) ofA.push_back(windows.back());
  EXPECT_EQ(ofA.size(), 5u);
  // B and C hold less: served past three quarters, until the bound (64 Mi pixels) itself.
  const std::vector<uint32_t> ofB{window(), window()};
  ASSERT_EQ(registered(kB, ofB[0], 4096, 2048), S_OK);
  ASSERT_EQ(registered(kB, ofB[1], 4096, 2048), S_OK);
  // Past the bound of all windows C, holding nothing, is served: A, the most past its part, draws one smaller.
  std::vector<uint32_t> ofC{window(), window()};
  EXPECT_EQ(registered(kC, ofC[0], 4096, 2048), S_OK);
  EXPECT_EQ(registered(kC, ofC[1], 640, 360), S_OK);
  EXPECT_EQ(size(ofC[0]), (std::pair<int, int>{4096, 2048}));
  size_t smaller = 0;
  for (size_t i = 1; i < ofA.size(); ++i) smaller += size(ofA[i]) != std::pair<int, int>{4096, 2048} ? 1 : 0;
  EXPECT_GE(smaller, 1u);
  EXPECT_EQ(size(ofB[0]), (std::pair<int, int>{4096, 2048})) << "B holds less than its part";
  {
    ScopedCaller as(kB);
    // Past one window's bound: scaled down to it, its shape kept.
    EXPECT_EQ(m_server->ResizeWindow(ofB[0], 8000, 8000), S_OK);
    EXPECT_EQ(size(ofB[0]), (std::pair<int, int>{2896, 2896}));
  }
  {
    ScopedCaller as(kA);
    EXPECT_EQ(m_server->ResizeWindow(ofA[0], 320, 180), S_OK);
    EXPECT_EQ(m_server->ResizeWindow(ofA[0], 4096, 2048), platform::E_OUTOFMEMORY);
    EXPECT_EQ(size(ofA[0]), (std::pair<int, int>{320, 180})) << "a refused resize keeps the window's size";
  }
  // A goes: once its windows are destroyed, the pixels it held are free for the others.
  Closed(kA, ofA);
  awaitWindows(5);
  ofC.push_back(window());
  EXPECT_EQ(registered(kC, ofC[2], 4096, 2048), S_OK);
  Closed(kB, ofB);
  Closed(kC, ofC);
  awaitWindows(1);
  for (platform::HWND hwnd : windows) platform::DestroyWindow(hwnd);
}

// More connections with a full-HD window each than the bound of all windows holds at full HD: the next one's
// window is registered all the same, drawn at its share (its child window too), the others drawn smaller.
TEST_F(ConnectionShareTest, AFullHdWindowPastWhatTheBoundHoldsIsDrawnAtItsShare) {
  constexpr uint64_t kFullHd = 1920u * 1080u;
  const uint64_t fit = kMaxAllWindowPixels / kFullHd;
  std::vector<platform::HWND> windows;
  const auto drawnOf = [&](platform::HWND hwnd) -> uint64_t {
    platform::RecursiveLock hold(Engine().GetWindowLock());
    const JEX_RenderWindow* found = Engine().FindRenderWindow(hwnd);
    return found == nullptr ? 0 : found->clientPixels.Get();
  };
  for (uint64_t i = 0; i <= fit; ++i) {
    ScopedCaller as(Caller{8000 + i, 6000});
    ASSERT_EQ(m_server->RegisterWindow(windows.emplace_back(server_test::MakeClientWindow()), 1920, 1080, 0), S_OK)
        << i;
  }
  uint64_t all = 0;
  for (platform::HWND hwnd : windows) {
    EXPECT_LT(drawnOf(hwnd), kFullHd);
    all += drawnOf(hwnd);
  }
  EXPECT_LE(all, kMaxAllWindowPixels);
  EXPECT_GE(drawnOf(windows.back()), kMaxAllWindowPixels / (fit + 2) * 99 / 100);
  platform::HWND child = 0;
  {
    platform::RecursiveLock hold(Engine().GetWindowLock());
    child = Engine().FindRenderWindow(windows.back())->childWindow;
  }
  platform::RECT area{};
  ASSERT_TRUE(platform::GetClientRect(child, &area));
  EXPECT_EQ(static_cast<uint64_t>(area.right - area.left) * (area.bottom - area.top), drawnOf(windows.back()));
  for (uint64_t i = 0; i <= fit; ++i) Closed(Caller{8000 + i, 6000}, {windows[i]});
  for (int i = 0; i < 250 && Engine().RenderWindowCount() != 1; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(Engine().RenderWindowCount(), 1u) << "only the fixture's window";
  for (platform::HWND hwnd : windows) platform::DestroyWindow(hwnd);
}

// Queued commands are bounded by bytes as well: long URLs stop a connection's queue before its count does.
TEST_F(ConnectionShareTest, QueuedCommandsAreBoundedByBytes) {
  ScopedCaller as(kA);
  ASSERT_EQ(m_server->WaitBySecond(m_unbound, 3, 600.0f), S_OK);
  const Text url(u"file:///" + std::u16string(pomly::server::kMaxUrlText - 8, u'u'));
  size_t queued = 1;
  uint32_t external = 0;
  while (queued < pomly::server::kMaxQueuedCommandsPerConnection &&
         m_server->Import(m_unbound, 3, 1, url, &external) == S_OK) {
    ++queued;
  }
  EXPECT_LT(queued, pomly::server::kMaxQueuedCommandsPerConnection);
  EXPECT_LE(pomly::server::QueuedCommandBytesOfConnection(kA.connection),
            pomly::server::kMaxQueuedCommandBytesPerConnection);
  EXPECT_GT(pomly::server::QueuedCommandBytesOfConnection(kA.connection),
            pomly::server::kMaxQueuedCommandBytesPerConnection - 2 * pomly::server::kMaxUrlText);
  m_server->OnConnectionClosed({});
  EXPECT_EQ(SettledCommandsOf(kA), 0u);
}

// Every text a method takes has a bound that fits what it names: one character more is refused with S_FALSE and
// queues nothing; at the bound the call goes.
TEST_F(ConnectionShareTest, TextsPastTheirBoundsAreRefused) {
  using pomly::server::kMaxNameText;
  using pomly::server::kMaxUrlText;
  using pomly::server::kMaxValueText;
  struct Case {
    const char* what;
    size_t limit;
    std::function<platform::HRESULT(platform::BSTR)> call;
  };
  uint32_t out = 0;
  const Text name(u"n");
  const std::vector<Case> cases = {
      {"Import URL", kMaxUrlText, [&](platform::BSTR t) { return m_server->Import(m_hwnd, 5, 1, t, &out); }},
      {"image URL", kMaxUrlText, [&](platform::BSTR t) { return m_server->LoadExternalImage(m_hwnd, 5, 1, name, t); }},
      {"image name", kMaxNameText,
       [&](platform::BSTR t) { return m_server->LoadExternalImage(m_hwnd, 5, 1, t, Text(u"file:///i.png")); }},
      {"playlist path", kMaxUrlText, [&](platform::BSTR t) { return m_server->LoadPlaylist(m_hwnd, 5, 1, t, &out); }},
      {"director name", kMaxNameText, [&](platform::BSTR t) { return m_server->StartDirector(m_hwnd, 5, 1, t); }},
      {"tag name", kMaxNameText, [&](platform::BSTR t) { return m_server->ShowDirectorTag(m_hwnd, 5, 1, name, t); }},
      {"function name", kMaxNameText,
       [&](platform::BSTR t) { return m_server->SetDirectorTagData(m_hwnd, 5, 1, name, name, t); }},
      {"variable value", kMaxValueText,
       [&](platform::BSTR t) { return m_server->SetVariable(m_hwnd, 5, 1, 1, name, t); }},
      {"control key", kMaxNameText,
       [&](platform::BSTR t) { return m_server->SetControlChannelData(m_hwnd, 5, 1, t, name); }},
  };
  for (const Case& c : cases) {
    const size_t before = m_ran.Now().size();
    EXPECT_EQ(c.call(Text(std::u16string(c.limit + 1, u'x'))), S_FALSE) << c.what;
    EXPECT_EQ(c.call(Text(std::u16string(c.limit, u'x'))), S_OK) << c.what;
    ASSERT_EQ(m_ran.WaitFor(before + 1).size(), before + 1) << c.what << ": the call at the bound ran once";
  }
  uint32_t station = 0;
  EXPECT_EQ(m_server->Login(m_hwnd, Text(std::u16string(pomly::server::kMaxUrlListText + 1, u'h')), &station),
            S_FALSE);
  EXPECT_EQ(station, 0u);
  EXPECT_TRUE(m_server->WindowStations(m_hwnd).empty());
}

// One connection holds a bounded number of log-ins, and a bounded number of waiting station requests: behind a
// log-in that hangs, commits queue requests until the bound, then are answered S_FALSE; another connection of
// the same process still logs in, and its log-in runs once the hanging one ends.
TEST_F(ConnectionShareTest, LogInsAndStationRequestsAreBounded) {
  {
    ScopedCaller as(kA);
    for (size_t i = 0; i < pomly::server::kMaxLoginsPerConnection; ++i) {
      Login(m_hwnd, u"http://host/" + std::u16string(1, static_cast<char16_t>(u'a' + i % 26)));
    }
    uint32_t station = 0;
    EXPECT_EQ(m_server->Login(m_hwnd, Text(u"http://one-more"), &station), S_FALSE);
    EXPECT_FALSE(Listed(MakeStringId("http://one-more")));
    EXPECT_EQ(m_server->WindowStations(m_hwnd).size(), pomly::server::kMaxLoginsPerConnection);
  }
  // A's log-ins are carried first, so that the worker then hangs on the slow one with nothing else queued.
  for (int i = 0; i < 500 && m_server->StationWorker()->QueuedCount() != 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_EQ(m_server->StationWorker()->QueuedCount(), 0u);
  ScopedCaller as(kOther);
  ASSERT_TRUE(m_server->RegisterWindow(m_unbound, 160, 90, 0) == S_OK);
  Login(m_unbound, u"http://slow");  // the worker's first request: it hangs there
  // Each commit queues an unregister and a register request for the window's one station.
  size_t commits = 0;
  while (commits < pomly::server::kMaxStationRequestsPerConnection &&
         m_server->CommitViewportChanges(m_unbound) == S_OK) {
    ++commits;
  }
  EXPECT_GE(commits, pomly::server::kMaxStationRequestsPerConnection / 2 - 1);
  EXPECT_LE(commits, pomly::server::kMaxStationRequestsPerConnection / 2);
  EXPECT_LE(m_server->StationWorker()->QueuedCount(), pomly::server::kMaxStationRequestsPerConnection);
  {
    ScopedCaller sameProcess(Caller{7004, kOther.process});
    EXPECT_NE(Login(m_hwnd, u"http://same-process"), 0u);
  }
  EXPECT_EQ(m_server->UnregisterWindow(m_unbound), S_OK);
  EXPECT_EQ(m_server->StationWorker()->QueuedBy(kOther.connection), 0u) << "the station's requests go with it";
  for (int i = 0; i < 500 && !LoginRan("http://same-process"); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(LoginRan("http://same-process")) << "once the hanging log-in was aborted";
}

// A station's errors go to the windows of the pages logged in to it, and to them only while they are.
TEST_F(ConnectionShareTest, AStationsErrorsGoToThePagesLoggedInToIt) {
  const platform::HWND others = server_test::MakeClientWindow();
  uint32_t station = 0;
  {
    ScopedCaller as(kA);
    ASSERT_EQ(m_server->RegisterWindow(m_unbound, 320, 180, 0), S_OK);
    station = Login(m_unbound, u"http://a/login?token=s3cr3t");
  }
  {
    ScopedCaller as(kOther);
    ASSERT_EQ(m_server->RegisterWindow(others, 320, 180, 0), S_OK);
  }
  Engine().PostStationErrorEvent(station, 304, "http://a/login?token=s3cr3t");
  EXPECT_EQ(Engine().TakeMailboxFront(MAILBOX_ERROR, {static_cast<uint32_t>(m_unbound)}).rfind("304|", 0), 0u);
  EXPECT_EQ(Engine().MailboxSize(MAILBOX_ERROR), 0u) << "no other page's window hears of it";
  {
    ScopedCaller as(kA);
    ASSERT_EQ(m_server->Logout(station), S_OK);
  }
  Engine().PostStationErrorEvent(station, 305, "http://a/login?token=s3cr3t");
  EXPECT_EQ(Engine().MailboxSize(MAILBOX_ERROR), 0u) << "logged out";
  {
    ScopedCaller as(kOther);
    EXPECT_EQ(m_server->UnregisterWindow(others), S_OK);
  }
  {
    ScopedCaller as(kA);
    EXPECT_EQ(m_server->UnregisterWindow(m_unbound), S_OK);
  }
  platform::DestroyWindow(others);
}

}  // namespace
