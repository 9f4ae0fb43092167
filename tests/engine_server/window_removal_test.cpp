// The engine program removes the windows of a closing client together: many windows go within seconds, and
// another client is served and drawn meanwhile.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "interfaces/engine_server.h"
#include "platform/com/server_connection.h"
#include "platform/process.h"
#include "tests/engine_server/client_window.h"
#include "tests/engine_server/engine_binding.h"
#include "tests/engine_server/engine_driver.h"
#include "tests/engine_server/engine_program.h"
#include "tests/engine_server/surfaces.h"

namespace {

using Clock = std::chrono::steady_clock;
using server_test::ClientWindow;
using server_test::Driver;
using server_test::WaitUntil;

class WindowRemoval : public server_test::OneEngineTest {
 protected:
  void SetUp() override { StartEngine("detect_leaks=0"); }
  void TearDown() override { EndEngine(); }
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
