// The engine program around its start and its end: clients bind again at once after the engine is killed, an
// engine raises its descriptor limit for many clients of many windows, and an engine that starts beside a live
// one takes none of the live one's surfaces.
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "interfaces/engine_server.h"
#include "platform/com/class_objects.h"
#include "platform/com/create_instance.h"
#include "platform/com/unix_socket.h"
#include "platform/message_queue.h"
#include "platform/process.h"
#include "platform/surface.h"
#include "platform/window.h"
#include "tests/engine_server/engine_binding.h"
#include "tests/engine_server/engine_program.h"
#include "tests/engine_server/surfaces.h"
#include "tests/support/temp_dir.h"

namespace {

using server_test::EngineLog;
using server_test::WaitUntil;

using server_test::ServingEngine;

// A field of /proc/<pid>/limits' "Max open files" line: 0 the soft limit, 1 the hard one.
uint64_t OpenFileLimit(platform::ProcessId pid, int field) {
  std::ifstream limits("/proc/" + std::to_string(pid) + "/limits");
  std::string line;
  while (std::getline(limits, line)) {
    if (line.rfind("Max open files", 0) != 0) continue;
    std::istringstream values(line.substr(14));
    std::string soft, hard;
    values >> soft >> hard;
    return std::strtoull((field == 0 ? soft : hard).c_str(), nullptr, 10);
  }
  return 0;
}

size_t OpenDescriptors(platform::ProcessId pid) {
  std::error_code error;
  size_t count = 0;
  for (auto it = std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error);
       !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
    ++count;
  }
  return count;
}

// Client windows, all made and served by one thread of their own.
class ClientWindows {
 public:
  explicit ClientWindows(size_t count) {
    m_thread = std::thread([this, count] {
      platform::WNDCLASSEX windowClass;
      windowClass.lpfnWndProc = platform::DefWindowProc;
      windowClass.lpszClassName = "LifecycleClient";
      platform::RegisterClassEx(windowClass);
      std::vector<platform::HWND> made;
      for (size_t i = 0; i < count; ++i) {
        made.push_back(platform::CreateWindowEx(0, "LifecycleClient", "", 0, 0, 0, 320, 180, 0));
      }
      {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_handles = made;
        m_threadId = platform::GetCurrentThreadId();
      }
      m_ready.store(true);
      platform::MSG msg;
      while (platform::GetMessage(&msg, 0, 0, 0) > 0) platform::DispatchMessage(&msg);
      for (platform::HWND hwnd : made) platform::DestroyWindow(hwnd);
    });
    while (!m_ready.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~ClientWindows() {
    platform::PostThreadMessage(m_threadId, platform::WM_QUIT, 0, 0);
    m_thread.join();
  }
  const std::vector<platform::HWND>& Handles() const { return m_handles; }

 private:
  std::thread m_thread;
  std::atomic<bool> m_ready{false};
  std::mutex m_mutex;
  std::vector<platform::HWND> m_handles;
  uint32_t m_threadId = 0;
};

class EngineLifecycle : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(server_test::RegisterEngineProgram("detect_leaks=0"), 0); }
  void TearDown() override {
    for (platform::ProcessId pid : platform::TakeStartedServers()) m_engines.push_back(pid);
    for (platform::ProcessId pid : m_engines) {
      if (server_test::AwaitEnd(pid) == server_test::kNeverEnded) ADD_FAILURE() << "engine " << pid << " did not end";
    }
  }
  // Waits for the engines this process started that have ended; those that live are kept for the end.
  void ReapEndedEngines() {
    for (platform::ProcessId pid : platform::TakeStartedServers()) m_engines.push_back(pid);
    std::erase_if(m_engines, [](platform::ProcessId pid) {
      int code = 0;
      return platform::WaitProcess(pid, 0, &code) != platform::WaitResult::TimedOut;
    });
  }
  std::vector<platform::ProcessId> m_engines;
};

// Binds `count` clients at once, each from a thread of its own; the failed ones are null.
std::vector<IJEXEngineServer*> BindAtOnce(size_t count) {
  std::vector<IJEXEngineServer*> clients(count, nullptr);
  std::atomic<size_t> waiting{count};
  std::vector<std::thread> threads;
  for (size_t i = 0; i < count; ++i) {
    threads.emplace_back([&, i] {
      --waiting;
      while (waiting.load() != 0) {
      }
      clients[i] = server_test::TryBindEngine();
    });
  }
  for (std::thread& thread : threads) thread.join();
  return clients;
}

// Fifty times the engine is killed while four clients are bound to it, and four clients bind again right after
// the kill, at once: each bind is served on its first call, by the engine that takes the killed one's place.
TEST_F(EngineLifecycle, EveryClientBindsAgainAtOnceAfterTheEngineIsKilled) {
  constexpr int kRounds = 50;
  constexpr size_t kClients = 4;
  std::vector<IJEXEngineServer*> clients = BindAtOnce(kClients);
  for (IJEXEngineServer* client : clients) ASSERT_NE(client, nullptr);
  ReapEndedEngines();
  int failedBinds = 0;
  int failedCalls = 0;
  for (int round = 0; round < kRounds; ++round) {
    const platform::ProcessId engine = ServingEngine();
    ASSERT_GT(engine, 0) << "round " << round << ": nobody serves after the binds of the round before";
    ASSERT_TRUE(platform::KillProcess(engine));
    std::vector<IJEXEngineServer*> fresh = BindAtOnce(kClients);
    for (IJEXEngineServer* client : fresh) {
      if (client == nullptr) {
        ++failedBinds;
        continue;
      }
      uint32_t fps = 0;
      failedCalls += platform::SUCCEEDED(client->GetFPS(&fps)) ? 0 : 1;
    }
    for (IJEXEngineServer* client : clients) {
      if (client != nullptr) client->Release();
    }
    clients = fresh;
    EXPECT_NE(ServingEngine(), engine);
    int code = 0;
    EXPECT_EQ(platform::WaitProcess(engine, 10000, &code), platform::WaitResult::Exited);
    ReapEndedEngines();
  }
  std::printf("figure: %d of %zu binds failed after %d kills; %d first calls failed\n", failedBinds,
              kRounds * kClients, kRounds, failedCalls);
  EXPECT_EQ(failedBinds, 0);
  EXPECT_EQ(failedCalls, 0);
  for (IJEXEngineServer* client : clients) {
    if (client != nullptr) client->Release();
  }
}

// The engine starts with a soft descriptor limit below what forty connections with sixteen windows each take (some
// 730 descriptors headless; a display's connections add more, past the systems' default of 1,024) and a higher hard
// one. The connections, from ten client processes (one process may hold only so many), are accepted and drawn, and
// the engine still takes connections and writes its log.
TEST_F(EngineLifecycle, FortyConnectionsOfSixteenWindowsAreServedFromALowSoftLimit) {
  constexpr int kClients = 10;
  constexpr int kConnectionsEach = 4;
  constexpr int kWindowsEach = 16;
  constexpr size_t kWindows = kClients * kConnectionsEach * kWindowsEach;
  rlimit original{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &original), 0);
  if (original.rlim_max != RLIM_INFINITY && original.rlim_max < 4096) {
    GTEST_SKIP() << "the hard descriptor limit (" << original.rlim_max << ") leaves no room above the default";
  }
  rlimit lowered = original;
  lowered.rlim_cur = 512;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);
  IJEXEngineServer* first = server_test::TryBindEngine();  // the engine starts with the lowered limit
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &original), 0);
  ASSERT_NE(first, nullptr);
  const platform::ProcessId engine = ServingEngine();
  ASSERT_GT(engine, 0);
  EXPECT_EQ(OpenFileLimit(engine, 0), OpenFileLimit(engine, 1));

  pomly_test::TempDir folder;
  std::vector<platform::ProcessId> clients;
  for (int i = 0; i < kClients; ++i) {
    platform::ProcessId pid = 0;
    ASSERT_TRUE(platform::SpawnProcess(server_test::Tools() + "/pomly_engine_windows_client",
                                       {std::to_string(kConnectionsEach), std::to_string(kWindowsEach), "48", "27",
                                        folder.File("client" + std::to_string(i))},
                                       &pid));
    clients.push_back(pid);
  }
  // Every window costs each frame a little, so the last registrations wait longest.
  for (int i = 0; i < kClients; ++i) {
    std::string said;
    WaitUntil([&] { return !(said = pomly_test::ReadFileBytes(folder.File("client" + std::to_string(i)))).empty(); },
              std::chrono::seconds(600));
    EXPECT_EQ(said, "ready 0\n") << "client " << i;
  }
  size_t drawn = 0;
  const bool allDrawn = WaitUntil(
      [&] {
        drawn = server_test::SurfacesOfSize(48, 27).size();
        return drawn == kWindows;
      },
      std::chrono::seconds(180));
  const size_t descriptors = OpenDescriptors(engine);
  std::printf("figure: %zu of %zu windows drawn; the engine holds %zu descriptors\n", drawn, kWindows, descriptors);
  EXPECT_TRUE(allDrawn);
  // Another client is still accepted and its window drawn, and the engine still writes its log: a binding of a
  // handle that is no window of the client's is refused with a line there.
  IJEXEngineServer* late = server_test::TryBindEngine();
  ASSERT_NE(late, nullptr);
  const size_t logBefore = EngineLog().size();
  EXPECT_NE(late->RegisterWindow(0xFFFFFF00u, 48, 27, 0), platform::S_OK);
  EXPECT_TRUE(WaitUntil([&] { return EngineLog().size() > logBefore; }, std::chrono::seconds(30)));
  ClientWindows mine(1);
  EXPECT_EQ(late->RegisterWindow(mine.Handles()[0], 48, 27, 0), platform::S_OK);
  EXPECT_TRUE(WaitUntil([&] { return server_test::SurfacesOfSize(48, 27).size() == kWindows + 1; }));
  late->UnregisterWindow(mine.Handles()[0]);
  late->Release();
  first->Release();
  for (platform::ProcessId pid : clients) {
    platform::KillProcess(pid);
    int code = 0;
    platform::WaitProcess(pid, 10000, &code);
  }
  // What 640 windows cost the engine to take down is not this test's matter: the engine is ended here.
  ReapEndedEngines();
  EXPECT_EQ(m_engines, std::vector<platform::ProcessId>{engine});
  platform::KillProcess(engine);
}

// While the live engine makes the surfaces of new windows, engines are started beside it, one after another;
// each finds the class served and ends, and the live engine loses none of its surfaces.
TEST_F(EngineLifecycle, AnEngineStartingBesideALiveOneCostsItNoSurface) {
  constexpr size_t kWindows = 6;
  IJEXEngineServer* engine = server_test::TryBindEngine();
  ASSERT_NE(engine, nullptr);
  ClientWindows windows(kWindows);
  for (size_t i = 0; i < kWindows; ++i) {
    platform::ProcessId beside = 0;
    ASSERT_TRUE(platform::SpawnProcess(server_test::Tools() + "/../bin/Pomly", {"-Embedding"}, &beside));
    EXPECT_EQ(engine->RegisterWindow(windows.Handles()[i], 40, 30, 0), platform::S_OK);
    int code = -1;
    EXPECT_EQ(platform::WaitProcess(beside, 60000, &code), platform::WaitResult::Exited);
    EXPECT_EQ(code, 0);
  }
  EXPECT_TRUE(WaitUntil([&] { return server_test::SurfacesOfSize(40, 30).size() == kWindows; }));
  EXPECT_EQ(server_test::SurfacesOfSize(40, 30).size(), kWindows);
  for (platform::HWND hwnd : windows.Handles()) engine->UnregisterWindow(hwnd);
  engine->Release();
}

}  // namespace
