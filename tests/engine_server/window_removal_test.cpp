// The engine program removes the windows of closing clients in slices of its main thread: many windows of many
// connections closing at once go within seconds, and another client's calls are answered while they go, its window
// drawn meanwhile.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "interfaces/engine_server.h"
#include "platform/process.h"
#include "platform/surface.h"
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

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Eight client processes with 64 pages each, every page a window of its own registered through a connection of its
// own as a browser's plug-in instances are (512 windows), bind their windows together and then all close at once.
// Another client calls GetFPS, which the main thread answers, all the while. The bindings are one call each, and
// the removal goes in slices of the main thread: the other client's calls are answered while the windows are
// bound and while they go, so none waits for the whole removal. Every window goes, and the other client's window is
// drawn on.
TEST_F(WindowRemoval, WindowsOfClientsClosingTogetherGoInSlicesWhileAnotherClientIsAnswered) {
  ClientWindow live;
  ASSERT_EQ(m_engine->RegisterWindow(live.Handle(), 160, 90, 0), platform::S_OK);
  const platform::HWND drawn = server_test::DrawnSurface(160, 90);
  ASSERT_NE(drawn, 0u);

  // The other client calls the main thread over and over; each call's start and end.
  struct Call {
    Clock::time_point start, end;
  };
  std::mutex callsLock;
  std::vector<Call> calls;
  std::atomic<bool> stop{false};
  std::thread caller([&] {
    while (!stop.load()) {
      Call call;
      call.start = Clock::now();
      uint32_t fps = 0;
      EXPECT_EQ(m_engine->GetFPS(&fps), platform::S_OK);
      call.end = Clock::now();
      {
        std::lock_guard<std::mutex> hold(callsLock);
        calls.push_back(call);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  // Calls begun within the span and answered before its end, and the median and longest time of every call that
  // overlapped it.
  struct Served {
    size_t within = 0;
    double median = 0, longest = 0;
  };
  const auto served = [&](Clock::time_point from, Clock::time_point to) {
    std::lock_guard<std::mutex> hold(callsLock);
    Served result;
    std::vector<double> times;
    for (const Call& call : calls) {
      if (call.start >= from && call.end <= to) ++result.within;
      if (call.end >= from && call.start <= to) times.push_back(Ms(call.end - call.start));
    }
    std::sort(times.begin(), times.end());
    if (!times.empty()) {
      result.median = times[times.size() / 2];
      result.longest = times.back();
    }
    return result;
  };
  struct StopCaller {
    std::atomic<bool>& stop;
    std::thread& caller;
    void Now() {
      stop.store(true);
      if (caller.joinable()) caller.join();
    }
    ~StopCaller() { Now(); }
  } stopCaller{stop, caller};

  constexpr size_t kClients = 8;
  constexpr size_t kPages = 64;
  const size_t windows = kClients * kPages;
  const auto bindStart = Clock::now();
  std::vector<std::unique_ptr<Driver>> clients;
  for (size_t i = 0; i < kClients; ++i) {
    clients.push_back(std::make_unique<Driver>(std::vector<std::string>{"Pages " + std::to_string(kPages) + " 64 48"}));
  }
  for (size_t i = 0; i < kClients; ++i) {
    ASSERT_TRUE(WaitUntil([&] { return !clients[i]->Answer("Pages").empty(); }, std::chrono::seconds(600)));
    ASSERT_EQ(clients[i]->Answer("Pages"), std::to_string(kPages)) << "client " << i;
  }
  const auto bindEnd = Clock::now();
  std::set<platform::HWND> pages;
  ASSERT_TRUE(WaitUntil(
      [&] {
        pages = server_test::SurfacesOfSize(64, 48);
        return pages.size() == windows;
      },
      std::chrono::seconds(600)))
      << pages.size() << " of " << windows << " windows drawn";
  const auto surfacesLeft = [&] {
    return static_cast<size_t>(std::count_if(pages.begin(), pages.end(), [](platform::HWND page) {
      return std::filesystem::exists(platform::WindowSurfacePath(page));
    }));
  };

  const auto quit = Clock::now();
  for (const auto& client : clients) client->Quit();
  // The removal goes from the first window gone to the last.
  Clock::time_point firstGone{}, lastGone{};
  const bool gone = WaitUntil(
      [&] {
        const size_t left = surfacesLeft();
        if (left < windows && firstGone == Clock::time_point{}) firstGone = Clock::now();
        if (left != 0) return false;
        lastGone = Clock::now();
        return true;
      },
      std::chrono::seconds(300));
  stopCaller.Now();
  ASSERT_TRUE(gone) << surfacesLeft() << " windows left";

  const Served binding = served(bindStart, bindEnd);
  const Served removal = served(firstGone, lastGone);
  // The slices as the engine logged them: how many windows each took and how long it held the main thread.
  const std::string log = server_test::EngineLog();
  const std::string head = "Windows of closed connections: ";
  size_t slices = 0, sliced = 0, widest = 0;
  double longest = 0;
  for (size_t at = log.find(head); at != std::string::npos; at = log.find(head, at + head.size())) {
    unsigned count = 0;
    double ms = 0;
    if (std::sscanf(log.c_str() + at + head.size(), "%u removed in %lf ms", &count, &ms) != 2) continue;
    ++slices;
    sliced += count;
    widest = std::max<size_t>(widest, count);
    longest = std::max(longest, ms);
  }
  std::printf("figure: %zu windows of %zu clients (a connection each) bound in %.0f ms; another client's GetFPS "
              "meanwhile: %zu answered, median %.1f ms, longest %.1f ms\n",
              windows, kClients, Ms(bindEnd - bindStart), binding.within, binding.median, binding.longest);
  std::printf("figure: the %zu windows removed in %.0f ms after the quit (the first gone after %.0f ms) in %zu "
              "slices of at most %zu windows, the longest %.1f ms; another client's GetFPS meanwhile: %zu begun and "
              "answered while they went, median %.1f ms, longest %.1f ms\n",
              windows, Ms(lastGone - quit), Ms(firstGone - quit), slices, widest, longest, removal.within,
              removal.median, removal.longest);
  EXPECT_GT(binding.within, 0u) << "no call was answered while the windows were bound";
  EXPECT_GT(removal.within, 0u) << "no call was answered while the windows went";
  EXPECT_EQ(sliced, windows) << "every window goes in a slice";
  EXPECT_LE(widest, 32u);
  const uint64_t frame = server_test::NewestFrame(drawn);
  EXPECT_TRUE(WaitUntil([&] { return server_test::NewestFrame(drawn) > frame; }, std::chrono::seconds(10)));
  EXPECT_EQ(m_engine->UnregisterWindow(live.Handle()), platform::S_OK);
}

}  // namespace
