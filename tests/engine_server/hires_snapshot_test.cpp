// The engine program's high-resolution snapshot: a page whose own commands are held waits for them alone and off
// the main thread, so other clients' calls are answered meanwhile; one snapshot is taken at a time; a snapshot past
// the engine's bound of pixels is refused before anything is drawn.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "interfaces/engine_server.h"
#include "platform/roots.h"
#include "tests/engine_server/client_window.h"
#include "tests/engine_server/engine_binding.h"
#include "tests/engine_server/engine_driver.h"
#include "tests/engine_server/engine_program.h"
#include "tests/engine_server/server_test_env.h"
#include "tests/engine_server/surfaces.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace server_test;

// The pictures the engine has written.
size_t Pictures() {
  std::error_code error;
  size_t count = 0;
  const std::filesystem::path folder = platform::RootPath(platform::Root::Pictures) + "/Pomly";
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    if (entry.path().extension() == ".png") ++count;
  }
  return count;
}

// The HRESULTs of the driver's snapshots, once it has answered `count` calls in all.
std::vector<std::string> SnapshotResults(Driver& driver, size_t count) {
  std::vector<std::string> snapshots;
  for (const std::string& result : driver.Results(count)) {
    if (result.rfind("TakeHiresSnapshot ", 0) == 0) snapshots.push_back(result.substr(18));
  }
  return snapshots;
}

class HiresSnapshot : public server_test::OneEngineTest {
 protected:
  // A freed block must be given back for reuse at once: the sanitizer's quarantine would look like growth.
  void SetUp() override { StartEngine("detect_leaks=0:quarantine_size_mb=0:thread_local_quarantine_size_kb=0"); }
  void TearDown() override { EndEngine(); }
};

// A page holds its own pipe with a wait of an hour and a command and an import behind it, and asks for a snapshot,
// which waits for those commands within its bound. Meanwhile another process's calls are answered (their waits are
// printed, not bounded: a busy machine may stretch them) and its snapshot is refused, as one is being taken. The
// page's picture is written once its wait has run out; the other process's next snapshot is written too.
TEST_F(HiresSnapshot, APageHoldingItsOwnQueuesHoldsNoOneElseAndSnapshotsGoOneAtATime) {
  ClientWindow held;
  IJEXEngineServer* page = TryBindEngine();
  ASSERT_NE(page, nullptr);
  ASSERT_EQ(page->RegisterWindow(held.Handle(), 160, 90, 0), platform::S_OK);
  ASSERT_EQ(page->CreateViewport(held.Handle(), 1), platform::S_OK);
  ASSERT_NE(DrawnSurface(160, 90), 0u);
  Driver other({"Register 200 120"});
  ASSERT_EQ(other.Results(1), std::vector<std::string>{"Register 0x00000000"});
  ASSERT_NE(DrawnSurface(200, 120), 0u);

  ASSERT_EQ(page->WaitBySecond(held.Handle(), 7, 3600.0f), platform::S_OK);
  ASSERT_EQ(page->SetVariable(held.Handle(), 7, 1, 1, Text(u"n"), Text(u"v")), platform::S_OK);
  uint32_t external = 0;
  ASSERT_EQ(page->Import(held.Handle(), 7, 1, Text(u"file:///no/such/scene.jex"), &external), platform::S_OK);
  const size_t picturesBefore = Pictures();
  std::atomic<bool> snapping{true};
  std::atomic<platform::HRESULT> pageResult{platform::E_FAIL};
  const auto start = Clock::now();
  std::thread snapshot([&] {
    pageResult.store(page->TakeHiresSnapshot(held.Handle(), 320, 180));
    snapping.store(false);
  });
  // The page's call has come in and holds the snapshot window while its commands are waited for.
  char waiting[128];
  std::snprintf(waiting, sizeof waiting, "snapshot of window[0x%X] waits up to 6 s for the 2 commands", held.Handle());
  ASSERT_TRUE(WaitUntil([&] { return CountOf(EngineLog(), waiting) == 1; })) << EngineLog();
  other.Send("TakeHiresSnapshot 400 240");
  const std::vector<std::string> refused = SnapshotResults(other, 2);
  const bool refusedDuring = snapping.load();
  std::vector<double> waits;
  size_t during = 0;
  size_t sent = 0;
  for (size_t i = 1; snapping.load() && i <= 200; ++i) {
    other.Send("GetFPS");
    ++sent;
    const std::vector<std::string> answers = other.Answers("GetFPS", i);
    if (answers.size() < i) break;
    if (snapping.load()) ++during;
    waits.push_back(std::strtod(answers.back().c_str(), nullptr) / 1000.0);
  }
  snapshot.join();
  const double snapshotSeconds = std::chrono::duration<double>(Clock::now() - start).count();
  std::sort(waits.begin(), waits.end());
  std::printf("figure: a page's snapshot behind its own held commands took %.1f s; another process's GetFPS: %zu "
              "answered during it, median %.1f ms, longest %.1f ms\n",
              snapshotSeconds, during, waits.empty() ? 0.0 : waits[waits.size() / 2],
              waits.empty() ? 0.0 : waits.back());
  EXPECT_GT(during, 0u) << "another process's calls are answered while the snapshot waits";
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_TRUE(refusedDuring);
  EXPECT_EQ(refused[0], "0x00000001") << "one snapshot at a time";
  EXPECT_EQ(pageResult.load(), platform::S_OK);
  EXPECT_EQ(Pictures(), picturesBefore + 1);

  other.Send("TakeHiresSnapshot 400 240");
  EXPECT_EQ(SnapshotResults(other, 3 + sent), (std::vector<std::string>{"0x00000001", "0x00000000"}));
  EXPECT_EQ(Pictures(), picturesBefore + 2);
  other.Quit();
  EXPECT_EQ(page->UnregisterWindow(held.Handle()), platform::S_OK);
  page->Release();
}

// Snapshots past the bound of pixels, square or not, and sides past what a window may have, are refused at once:
// nothing is drawn or written and the engine's memory stays where it was (drawn, the largest of them took the
// engine past 5 GiB and its frame loop most of a minute). A snapshot of the bound's size is written.
TEST_F(HiresSnapshot, SnapshotsPastTheBoundOfPixelsAreRefusedBeforeAnythingIsDrawn) {
  ClientWindow window;
  ASSERT_EQ(m_engine->RegisterWindow(window.Handle(), 160, 90, 0), platform::S_OK);
  ASSERT_NE(DrawnSurface(160, 90), 0u);
  // What a refused call may leave: its frame and the allocator's slack.
  constexpr uint64_t kGrowthBoundKiB = 16 * 1024;
  const size_t picturesBefore = Pictures();
  const uint64_t before = ResidentKiB(m_pid);
  uint64_t largest = before;
  const struct {
    uint32_t width, height;
  } kCases[] = {{16384, 16384}, {2049, 2048}, {4096, 1025}, {65535, 65535}};
  for (const auto& size : kCases) {
    EXPECT_EQ(m_engine->TakeHiresSnapshot(window.Handle(), size.width, size.height), platform::S_FALSE)
        << size.width << " x " << size.height;
    largest = std::max(largest, ResidentKiB(m_pid));
  }
  std::printf("figure: engine resident %llu MiB before the refused snapshots, at most %llu MiB during them\n",
              static_cast<unsigned long long>(before / 1024), static_cast<unsigned long long>(largest / 1024));
  EXPECT_LT(largest, before + kGrowthBoundKiB);
  EXPECT_EQ(Pictures(), picturesBefore);
  // The bound itself is taken.
  EXPECT_EQ(m_engine->TakeHiresSnapshot(window.Handle(), 2048, 2048), platform::S_OK);
  EXPECT_EQ(Pictures(), picturesBefore + 1);
  // The refusals are one burst of the page's: its first refusal logged whole, the others counted in its lines (one
  // a second at most) and at its end, when the next snapshot was taken.
  const std::string log = EngineLog();
  size_t refused = 0;
  for (size_t at = 0, end = 0; at < log.size(); at = end + 1) {
    end = std::min(log.find('\n', at), log.size());
    const std::string line = log.substr(at, end - at);
    if (const size_t more = line.find(" more high-resolution snapshots of "); more != std::string::npos) {
      size_t digits = more;
      while (digits > 0 && line[digits - 1] >= '0' && line[digits - 1] <= '9') --digits;
      refused += std::stoul("0" + line.substr(digits, more - digits));
    } else if (line.find("more than 4194304") != std::string::npos) {
      ++refused;
    }
  }
  EXPECT_EQ(refused, std::size(kCases)) << log;
  EXPECT_EQ(m_engine->UnregisterWindow(window.Handle()), platform::S_OK);
}

// What one page sees of the engine for `seconds`: the waits of its viewport calls (each needs the window list),
// one every 20 ms, and the frames its window was drawn per second.
struct PageView {
  std::vector<double> waitsMs;
  double framesPerSecond = 0.0;
  bool allAnswered = true;
};

PageView WatchPage(IJEXEngineServer* engine, platform::HWND hwnd, platform::HWND surface, double seconds) {
  PageView view;
  const uint64_t firstFrame = NewestFrame(surface);
  const auto start = Clock::now();
  for (int32_t x = 0; std::chrono::duration<double>(Clock::now() - start).count() < seconds; x = 10 - x) {
    const auto before = Clock::now();
    view.allAnswered &= engine->SetViewportPositionAndSize(hwnd, 0, x, 0, 100, 60) == platform::S_OK;
    view.waitsMs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - before).count());
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  view.framesPerSecond = static_cast<double>(NewestFrame(surface) - firstFrame) / elapsed;
  std::sort(view.waitsMs.begin(), view.waitsMs.end());
  return view;
}

// One page takes snapshots of the bound's size one after another while another page moves its viewport: the other
// page's calls are answered and its window drawn throughout, as the picture is written out away from the window
// list and the next snapshot waits as long as the last one held the frame loop. Medians and maxima are printed, not
// bounded: a busy machine may stretch them.
TEST_F(HiresSnapshot, APageTakingSnapshotsInALoopLeavesOtherPagesTheirCallsAndFrames) {
  ClientWindow looping, watched;
  IJEXEngineServer* page = TryBindEngine();
  IJEXEngineServer* other = TryBindEngine();
  ASSERT_NE(page, nullptr);
  ASSERT_NE(other, nullptr);
  ASSERT_EQ(page->RegisterWindow(looping.Handle(), 160, 90, 0), platform::S_OK);
  ASSERT_EQ(page->CreateViewport(looping.Handle(), 1), platform::S_OK);
  ASSERT_EQ(other->RegisterWindow(watched.Handle(), 200, 120, 0), platform::S_OK);
  ASSERT_EQ(other->CreateViewport(watched.Handle(), 1), platform::S_OK);
  const platform::HWND surface = DrawnSurface(200, 120);
  ASSERT_NE(surface, 0u);
  const PageView alone = WatchPage(other, watched.Handle(), surface, 2.0);

  const size_t picturesBefore = Pictures();
  std::atomic<bool> stop{false};
  std::vector<double> snapshotsMs;
  size_t written = 0;
  std::thread loop([&] {
    while (!stop.load()) {
      const auto start = Clock::now();
      if (page->TakeHiresSnapshot(looping.Handle(), 2048, 2048) == platform::S_OK) ++written;
      snapshotsMs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
  });
  // The first snapshot is under way before the watch begins.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const PageView during = WatchPage(other, watched.Handle(), surface, 8.0);
  stop.store(true);
  loop.join();
  std::sort(snapshotsMs.begin(), snapshotsMs.end());
  std::printf("figure: another page alone: viewport call median %.1f ms, longest %.1f ms, %.0f frames a second; "
              "beside %zu snapshots of 2048 x 2048 in a loop (median %.0f ms, longest %.0f ms each): median %.1f ms, "
              "longest %.1f ms, %.0f frames a second\n",
              alone.waitsMs[alone.waitsMs.size() / 2], alone.waitsMs.back(), alone.framesPerSecond, snapshotsMs.size(),
              snapshotsMs[snapshotsMs.size() / 2], snapshotsMs.back(), during.waitsMs[during.waitsMs.size() / 2],
              during.waitsMs.back(), during.framesPerSecond);
  EXPECT_TRUE(alone.allAnswered);
  EXPECT_TRUE(during.allAnswered);
  EXPECT_GT(during.framesPerSecond, 0.0) << "the other page's window is drawn during the snapshots";
  EXPECT_EQ(written, snapshotsMs.size()) << "the looping page's snapshots are taken in turn, none refused";
  EXPECT_EQ(Pictures(), picturesBefore + written);
  EXPECT_EQ(page->UnregisterWindow(looping.Handle()), platform::S_OK);
  EXPECT_EQ(other->UnregisterWindow(watched.Handle()), platform::S_OK);
  page->Release();
  other->Release();
}

}  // namespace
