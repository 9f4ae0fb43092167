// The engine program's memory as a browser's pages come and go: every page's window drawn, then the browser gone,
// three times, with a page of another process there all along. The engine's size before the first round, with the
// pages' windows and after each round is printed; after each round it is back within the margin the README
// states of where it started.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "interfaces/engine_server.h"
#include "tests/engine_server/client_window.h"
#include "tests/engine_server/engine_binding.h"
#include "tests/engine_server/engine_driver.h"
#include "tests/engine_server/engine_program.h"
#include "tests/engine_server/surfaces.h"

namespace {

using namespace server_test;

// The README's margin: the engine is back within this of its size before the pages came. The sanitizer build's
// allocator keeps more, and more as the machine is busier (26 to 52 MiB seen beside the rest of the suite), so an
// engine built with it is held to a wider one, which the windows of every round kept (some 40 MiB a round) would
// exceed by the third.
#if defined(__SANITIZE_ADDRESS__)
constexpr uint64_t kMarginKiB = 96 * 1024;
#else
constexpr uint64_t kMarginKiB = 40 * 1024;
#endif
constexpr size_t kPages = 200;
constexpr int32_t kSide = 64;

class WindowMemory : public OneEngineTest {
 protected:
  void SetUp() override {
    // A freed block must be given back for reuse at once: the sanitizer's quarantine would look like growth. The
    // sanitizer's allocator stands in for the program's, which gives freed heap back to the system when windows go:
    // it is told to give back its free pages too, or it would keep them as the program's allocator no longer does.
    StartEngine("detect_leaks=1:quarantine_size_mb=0:thread_local_quarantine_size_kb=0:"
                "allocator_release_to_os_interval_ms=100");
  }
  void TearDown() override {
    const int code = EndEngine();
    if (code != kNeverEnded) {
      EXPECT_EQ(code, 0) << "the engine ends cleanly (its leak check at the end included)";
    }
  }
  // The engine's size once a round trip has run: the least of readings over half a second, so a block being
  // handed back at that moment is not taken for the engine's size.
  uint64_t SettledKiB() {
    uint32_t fps = 0;
    m_engine->GetFPS(&fps);
    uint64_t least = UINT64_MAX;
    for (int i = 0; i < 5; ++i) {
      least = std::min(least, ResidentKiB(m_pid));
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return least;
  }
  static size_t DrawnPages() {
    size_t drawn = 0;
    ForEachSurface([&](platform::HWND, int32_t w, int32_t h, uint64_t frame) {
      drawn += w == kSide && h == kSide && frame >= 1 ? 1 : 0;
    });
    return drawn;
  }
};

TEST_F(WindowMemory, ABrowsersPagesGiveTheirMemoryBackRoundAfterRound) {
  ClientWindow page;
  ASSERT_EQ(m_engine->RegisterWindow(page.Handle(), 200, 120, 0), platform::S_OK);
  const platform::HWND drawn = DrawnSurface(200, 120);
  ASSERT_NE(drawn, 0u);
  const uint64_t before = SettledKiB();
  std::string figures = "engine resident MiB before the pages " + std::to_string(before / 1024);
  for (int round = 1; round <= 3 && !HasFailure(); ++round) {
    uint64_t with = 0;
    {
      Driver browser({"Pages " + std::to_string(kPages) + " " + std::to_string(kSide) + " " + std::to_string(kSide)});
      ASSERT_TRUE(WaitUntil([&] { return browser.Answer("Pages") == std::to_string(kPages); },
                            std::chrono::seconds(600)))
          << "round " << round << ": " << browser.Answer("Pages");
      ASSERT_TRUE(WaitUntil([] { return DrawnPages() == kPages; }, std::chrono::seconds(300)))
          << "round " << round << ": " << DrawnPages() << " pages drawn";
      with = SettledKiB();
    }
    // The browser is gone: its connections close, and its windows go with them.
    ASSERT_TRUE(WaitUntil([] { return DrawnPages() == 0; }, std::chrono::seconds(300))) << "round " << round;
    uint64_t after = SettledKiB();
    // Freed heap goes back on a thread of its own once the windows are destroyed; a minute at most for it.
    WaitUntil([&] { return (after = SettledKiB()) <= before + kMarginKiB; }, std::chrono::seconds(60));
    figures += "; round " + std::to_string(round) + ": with " + std::to_string(kPages) + " pages " +
               std::to_string(with / 1024) + ", after " + std::to_string(after / 1024);
    EXPECT_LE(after, before + kMarginKiB) << "round " << round;
  }
  std::printf("figure: %s\n", figures.c_str());
  // The other process's page was drawn all along.
  const uint64_t frame = NewestFrame(drawn);
  EXPECT_TRUE(WaitUntil([&] { return NewestFrame(drawn) > frame; }, std::chrono::seconds(30)));
  EXPECT_EQ(m_engine->UnregisterWindow(page.Handle()), platform::S_OK);
}

}  // namespace
