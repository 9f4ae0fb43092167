// The engine program under a client that queues without end: texts past their bounds are refused before they are
// kept, a process's queued commands are bounded, and a connection's commands go when it closes, so the engine's
// memory stays within its bounds and other clients are served.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "interfaces/engine_server.h"
#include "platform/process.h"
#include "tests/engine_server/client_window.h"
#include "tests/engine_server/engine_binding.h"
#include "tests/engine_server/engine_driver.h"
#include "tests/engine_server/engine_program.h"
#include "tests/engine_server/server_test_env.h"
#include "tests/engine_server/surfaces.h"
#include "tests/support/temp_dir.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace server_test;

// The engine's resident memory may grow by this much while clients are refused or their commands go: what a client
// may queue (4 MiB), a call's frame and the allocator's slack. It grew by 2 MiB at most in these tests.
constexpr uint64_t kGrowthBoundKiB = 16 * 1024;

// Calls of 8 MiB each take seconds in the sanitizer build (both ends copy the text unit by unit), so the program
// test makes no more of them than shows the bound: kept as they were before their bounds, 8 of them would grow the
// engine by 32 MiB, twice the bound. The bounds of 1,024 commands and 4 MiB per process are shown in the
// component-object tests.
constexpr int kHugeCalls = 8;

class EngineQuota : public server_test::OneEngineTest {
 protected:
  void SetUp() override {
    // A freed block must be given back for reuse at once: the sanitizer's quarantine would look like growth.
    StartEngine("detect_leaks=0:quarantine_size_mb=0:thread_local_quarantine_size_kb=0");
  }
  void TearDown() override { EndEngine(); }
};

// One connection queues a wait of ten minutes and then image loads whose file names are 8 MiB each (4 Mi UTF-16
// characters, past the 4,096 a URL may have). Each is refused with S_FALSE before its text is kept, the refusal
// is logged once, the engine has grown by less than the bound after them (between calls the last one's frame may
// still be given back), and a client of another process is served and drawn after them.
TEST_F(EngineQuota, CommandsWithHugeTextsBehindALongWaitAreRefusedAndTheEngineStaysSmall) {
  ClientWindow window;
  ASSERT_EQ(m_engine->RegisterWindow(window.Handle(), 160, 90, 0), platform::S_OK);
  ASSERT_NE(DrawnSurface(160, 90), 0u);
  ASSERT_EQ(m_engine->WaitBySecond(window.Handle(), 1, 600.0f), platform::S_OK);
  const uint64_t before = server_test::ResidentKiB(m_pid);
  const server_test::Text name(u"picture");
  const server_test::Text huge(u"file:///" + std::u16string(4u * 1024 * 1024 - 8, u'p'));
  size_t refused = 0;
  uint64_t largest = before;
  const auto start = Clock::now();
  for (int i = 0; i < kHugeCalls; ++i) {
    if (m_engine->LoadExternalImage(window.Handle(), 1, 1, name, huge) == platform::S_FALSE) ++refused;
    largest = std::max(largest, server_test::ResidentKiB(m_pid));
  }
  const uint64_t after = server_test::ResidentKiB(m_pid);
  std::printf("figure: engine resident %llu MiB before, at most %llu MiB between %d calls of 8 MiB in %.1f s, "
              "%llu MiB after them\n",
              static_cast<unsigned long long>(before / 1024), static_cast<unsigned long long>(largest / 1024),
              kHugeCalls, std::chrono::duration<double>(Clock::now() - start).count(),
              static_cast<unsigned long long>(after / 1024));
  EXPECT_EQ(refused, static_cast<size_t>(kHugeCalls));
  EXPECT_LT(after, before + kGrowthBoundKiB);
  EXPECT_EQ(CountOf(EngineLog(), "characters is longer than"), 1u);

  Driver other({"Register 200 120", "SetVariable 1 9 9 n v"});
  const std::vector<std::string> results = other.Results(2);
  EXPECT_EQ(results, (std::vector<std::string>{"Register 0x00000000", "SetVariable 0x00000000"}));
  EXPECT_NE(DrawnSurface(200, 120), 0u);
  EXPECT_TRUE(WaitUntil([] { return CountOf(EngineLog(), std::to_string(kHugeCalls) + " were refused") == 1; },
                        std::chrono::seconds(10)));
  EXPECT_EQ(m_engine->UnregisterWindow(window.Handle()), platform::S_OK);
}

// Connections of this process, one after another, each queue a wait of ten minutes and 31 imports of 4,000-character
// URLs on a window this process made and never registered, each on a pipe of its own, and go. Each one's commands
// go with it: every call is queued (the process's quota of 1,024 is given back each time), and the engine's memory
// stays flat. The 128 connections after the first 32 queue 4,096 commands: four times the quota, and kept they would
// take more than 32 MiB, twice the bound.
TEST_F(EngineQuota, CommandsOfClosedConnectionsOnWindowsTheyNeverRegisteredGoWithThem) {
  // The engine starts with the first window registered.
  ClientWindow live, unbound;
  ASSERT_EQ(m_engine->RegisterWindow(live.Handle(), 160, 90, 0), platform::S_OK);
  // The first frame drawn makes the renderer's own allocations (tens of MiB under llvmpipe and the sanitizers): the
  // measure starts after it, or a busy machine that drew late shows them as growth.
  ASSERT_NE(DrawnSurface(160, 90), 0u);
  std::printf("figure: engine resident %llu MiB after its first frame\n",
              static_cast<unsigned long long>(server_test::ResidentKiB(m_pid) / 1024));
  const server_test::Text url(u"file:///" + std::u16string(3992, u'u'));
  const auto round = [&](uint32_t pipe) {
    IJEXEngineServer* client = server_test::TryBindEngine();
    if (client == nullptr) return false;
    bool queued = client->WaitBySecond(unbound.Handle(), pipe, 600.0f) == platform::S_OK;
    uint32_t external = 0;
    for (int i = 0; i < 31; ++i) queued = client->Import(unbound.Handle(), pipe, 1, url, &external) == platform::S_OK && queued;
    client->Release();
    return queued;
  };
  constexpr uint32_t kFirstRounds = 32;
  constexpr uint32_t kRounds = kFirstRounds + 128;
  for (uint32_t pipe = 1; pipe <= kFirstRounds; ++pipe) ASSERT_TRUE(round(pipe)) << "connection " << pipe;
  const uint64_t before = server_test::ResidentKiB(m_pid);
  size_t refusedRounds = 0;
  for (uint32_t pipe = kFirstRounds + 1; pipe <= kRounds; ++pipe) {
    if (!round(pipe)) ++refusedRounds;
  }
  uint32_t fps = 0;
  EXPECT_EQ(m_engine->GetFPS(&fps), platform::S_OK);  // a round trip: the last closing has run
  const uint64_t after = server_test::ResidentKiB(m_pid);
  std::printf("figure: engine resident %llu MiB after %u connections, %llu MiB after %u\n",
              static_cast<unsigned long long>(before / 1024), kFirstRounds,
              static_cast<unsigned long long>(after / 1024), kRounds);
  EXPECT_EQ(refusedRounds, 0u);
  EXPECT_LT(after, before + kGrowthBoundKiB);
  EXPECT_EQ(m_engine->UnregisterWindow(live.Handle()), platform::S_OK);
}

}  // namespace
