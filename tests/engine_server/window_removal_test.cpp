// The engine program removes the windows of a closing client together: many windows go within seconds, and
// another client is served and drawn meanwhile.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "interfaces/engine_server.h"
#include "platform/com/server_connection.h"
#include "platform/process.h"
#include "tests/engine_server/client_window.h"
#include "tests/engine_server/engine_binding.h"
#include "tests/engine_server/engine_program.h"
#include "tests/engine_server/surfaces.h"
#include "tests/support/temp_dir.h"

namespace {

using Clock = std::chrono::steady_clock;
using server_test::ClientWindow;

template <typename Predicate>
bool WaitUntil(Predicate done, std::chrono::milliseconds limit) {
  for (const auto deadline = Clock::now() + limit; Clock::now() < deadline;) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return done();
}

// The engine driver, a client process of its own, running the lines it is given; Quit ends it, which closes its
// connection.
class Driver {
 public:
  explicit Driver(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    pomly_test::WriteFileBytes(m_in, text);
    platform::SpawnProcess(server_test::Tools() + "/pomly_engine_driver", {"--in", m_in, "--out", m_out}, &m_pid);
  }
  ~Driver() {
    Quit();
    int code = 0;
    if (m_pid != 0 && platform::WaitProcess(m_pid, 30000, &code) != platform::WaitResult::Exited) {
      platform::KillProcess(m_pid);
      platform::WaitProcess(m_pid, 10000, &code);
    }
  }
  void Quit() {
    if (!m_quit) std::ofstream(m_in, std::ios::app) << "Quit\n";
    m_quit = true;
  }
  // The method and HRESULT texts of the first `count` results, in order; fewer when they did not come in a minute.
  std::vector<std::string> Results(size_t count) {
    std::vector<std::string> results;
    WaitUntil(
        [&] {
          results.clear();
          std::istringstream out(pomly_test::ReadFileBytes(m_out));
          std::string word, method, hr;
          while (out >> word) {
            if (word == "result" && out >> method >> hr) results.push_back(method + " " + hr);
          }
          return results.size() >= count;
        },
        std::chrono::seconds(60));
    return results;
  }

 private:
  pomly_test::TempDir m_folder;
  std::string m_in = m_folder.File("in.txt");
  std::string m_out = m_folder.File("out.txt");
  platform::ProcessId m_pid = 0;
  bool m_quit = false;
};

class WindowRemoval : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(server_test::RegisterEngineProgram("detect_leaks=0"), 0);
    m_engine = server_test::TryBindEngine();
    ASSERT_NE(m_engine, nullptr);
    const std::vector<platform::ProcessId> started = platform::TakeStartedServers();
    ASSERT_EQ(started.size(), 1u);
    m_pid = started[0];
  }
  void TearDown() override {
    if (m_engine != nullptr) m_engine->Release();
    if (m_pid == 0) return;
    int code = 0;
    if (platform::WaitProcess(m_pid, 60000, &code) != platform::WaitResult::Exited) {
      ADD_FAILURE() << "the engine did not end";
      platform::KillProcess(m_pid);
      platform::WaitProcess(m_pid, 10000, &code);
    }
  }
  IJEXEngineServer* m_engine = nullptr;
  platform::ProcessId m_pid = 0;
};

// Sixteen client processes bind 16 windows each (as many as a connection may) and all close at once. Every window
// is gone within seconds: each closing removes its windows together, with one wait for the frame loop, where a wait
// of a frame per window (each frame drawing every window) took minutes. Another client's calls on the main thread
// are answered meanwhile, and its window goes on being drawn.
TEST_F(WindowRemoval, ClosingClientsManyWindowsGoTogetherWhileAnotherIsServed) {
  ClientWindow live;
  ASSERT_EQ(m_engine->RegisterWindow(live.Handle(), 160, 90, 0), platform::S_OK);
  platform::HWND drawn = 0;
  ASSERT_TRUE(WaitUntil(
      [&] {
        const auto surfaces = server_test::SurfacesOfSize(160, 90);
        drawn = surfaces.size() == 1 ? *surfaces.begin() : 0;
        return drawn != 0 && server_test::NewestFrame(drawn) >= 2;
      },
      std::chrono::seconds(60)));

  constexpr size_t kClients = 16;
  const size_t perClient = platform::kMaxBindingsPerConnection;
  const std::vector<std::string> registers(perClient, "Register 64 48");
  std::vector<std::unique_ptr<Driver>> clients;
  for (size_t i = 0; i < kClients; ++i) clients.push_back(std::make_unique<Driver>(registers));
  for (size_t i = 0; i < kClients; ++i) {
    const std::vector<std::string> results = clients[i]->Results(perClient);
    ASSERT_EQ(results, std::vector<std::string>(perClient, "Register 0x00000000")) << "client " << i;
  }
  const size_t windows = kClients * perClient;
  ASSERT_TRUE(WaitUntil([&] { return server_test::SurfacesOfSize(64, 48).size() == windows; },
                        std::chrono::seconds(120)));

  const auto start = Clock::now();
  for (const auto& client : clients) client->Quit();
  // The other client's calls, meanwhile, on the main thread that runs the closings.
  std::atomic<bool> removed{false};
  Clock::duration longestCall{};
  size_t calls = 0;
  std::thread caller([&] {
    while (!removed.load()) {
      const auto before = Clock::now();
      uint32_t fps = 0;
      EXPECT_EQ(m_engine->GetFPS(&fps), platform::S_OK);
      longestCall = std::max(longestCall, Clock::now() - before);
      ++calls;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  const bool gone = WaitUntil([] { return server_test::SurfacesOfSize(64, 48).empty(); }, std::chrono::seconds(300));
  const auto took = Clock::now() - start;
  removed.store(true);
  caller.join();
  const auto ms = [](Clock::duration d) {
    return static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
  };
  std::printf("figure: %zu windows of %zu clients removed in %lld ms; %zu calls of another client meanwhile, the "
              "longest %lld ms\n",
              windows, kClients, ms(took), calls, ms(longestCall));
  ASSERT_TRUE(gone);
  // Generous for the sanitizers on a loaded machine, where a frame of these 257 windows takes about 0.3 s and each
  // closing a frame or two (a frame per window took about a minute in all, and held the other client's call as
  // long).
  EXPECT_LT(took, std::chrono::seconds(30));
  EXPECT_LT(longestCall, std::chrono::seconds(20));
  const uint64_t frame = server_test::NewestFrame(drawn);
  EXPECT_TRUE(WaitUntil([&] { return server_test::NewestFrame(drawn) > frame; }, std::chrono::seconds(10)));
  EXPECT_EQ(m_engine->UnregisterWindow(live.Handle()), platform::S_OK);
}

}  // namespace
