// The serving loop: queued calls among window messages in arrival order, and the grace period's restart.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/com/module.h"
#include "platform/message_queue.h"
#include "platform/window.h"

namespace {

using namespace platform;

std::mutex g_mutex;
std::vector<std::string> g_order;

void Record(const std::string& what) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_order.push_back(what);
}

LRESULT RecordingProcedure(HWND, UINT message, WPARAM, LPARAM) {
  if (message >= WM_USER) Record("message " + std::to_string(message - WM_USER));
  return 0;
}

// A window of a class of its own whose messages are recorded.
HWND MakeRecordingWindow(const char* className) {
  WNDCLASSEX windowClass;
  windowClass.lpfnWndProc = RecordingProcedure;
  windowClass.lpszClassName = className;
  RegisterClassEx(windowClass);
  return CreateWindowEx(0, className, "", 0, 0, 0, 10, 10, 0);
}

TEST(ComModule, CallsRunAmongWindowMessagesInArrivalOrderUntilTheGraceEnds) {
  ComModule& module = ComModule::Instance();
  ASSERT_TRUE(module.AdoptMainThread());
  module.SetGraceMs(300);
  const HWND hwnd = MakeRecordingWindow("ComModuleTest");
  ASSERT_NE(hwnd, 0u);
  const uint32_t mainThread = GetCurrentThreadId();
  std::chrono::steady_clock::time_point locked;
  std::thread poster([&] {
    for (int i = 1; i <= 3; ++i) {
      PostMessage(hwnd, WM_USER + i, 0, 0);
      module.PostToMainThread([i, mainThread] {
        Record("call " + std::to_string(i) + (GetCurrentThreadId() == mainThread ? " main" : " other"));
      });
    }
    // A lock taken and given back half-way through the grace starts the wait again. Taken by a call, so that
    // serving cannot end before it, however late the call runs; a grace that ran out meanwhile ends nothing.
    module.PostToMainThread([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(150));
      locked = std::chrono::steady_clock::now();
      module.Lock();
      module.Unlock();
    });
  });
  poster.join();  // all is queued before serving begins, so that no grace can end it first
  EXPECT_EQ(module.Serve(), 0);
  const auto end = std::chrono::steady_clock::now();
  EXPECT_GE(end - locked, std::chrono::milliseconds(300)) << "a whole grace after the lock was given back";
  const std::vector<std::string> expected = {"message 1", "call 1 main", "message 2",
                                             "call 2 main", "message 3", "call 3 main"};
  EXPECT_EQ(g_order, expected);
  DestroyWindow(hwnd);
  std::thread other([&] { EXPECT_EQ(module.Serve(), -1); });
  other.join();
}

// Window posts have filled the main thread's queue (a client flooding its window with input): every call queued
// meanwhile still runs, once, in the order it came.
TEST(ComModule, EveryTaskRunsOnceInOrderWhateverTheQueuesFill) {
  ComModule& module = ComModule::Instance();
  ASSERT_TRUE(module.AdoptMainThread());
  module.SetGraceMs(300);
  const HWND hwnd = MakeRecordingWindow("ComModuleFloodTest");
  ASSERT_NE(hwnd, 0u);
  constexpr int kTasks = 20000;
  std::vector<int> ran;
  module.Lock();  // held until the last task, so the grace cannot end the loop first
  size_t refused = 0;
  for (int i = 0; i < kTasks; ++i) {
    if (!PostMessage(hwnd, WM_USER + 1, 0, 0)) ++refused;
    ASSERT_TRUE(module.PostToMainThread([&ran, &module, i] {
      ran.push_back(i);
      if (i == kTasks - 1) module.Unlock();
    }));
  }
  EXPECT_GT(refused, 0u) << "the queue was full";
  // Ends a loop that would wait for ever for tasks whose wake-up was lost.
  std::atomic<bool> served{false};
  std::thread watchdog([&] {
    for (int i = 0; i < 600 && !served; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    while (!served) {
      module.Quit();
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  });
  EXPECT_EQ(module.Serve(), 0);
  served = true;
  watchdog.join();
  ASSERT_EQ(ran.size(), static_cast<size_t>(kTasks));
  for (int i = 0; i < kTasks; ++i) ASSERT_EQ(ran[static_cast<size_t>(i)], i);
  DestroyWindow(hwnd);
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_order.clear();
  }
}

// The grace runs out while a call shows a box, whose modal loop takes the quit; a client comes before the box is
// answered. Serving goes on after the answer, until that client has gone and a whole grace has passed again.
TEST(ComModule, AGraceThatRanOutInABoxEndsNothingWhenAClientCameMeanwhile) {
  ComModule& module = ComModule::Instance();
  ASSERT_TRUE(module.AdoptMainThread());
  module.SetGraceMs(200);
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_order.clear();
  }
  const uint32_t mainThread = GetCurrentThreadId();
  std::atomic<bool> inBox{false};
  std::atomic<bool> answered{false};
  ASSERT_TRUE(module.PostToMainThread([&] {
    inBox = true;
    RunModalLoop([&] { return answered.load(); });
    Record("box answered");
  }));
  std::thread client([&] {
    while (!inBox) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::this_thread::sleep_for(std::chrono::milliseconds(600));  // the grace ran out while the box was up
    module.Lock();  // a client bound meanwhile
    answered = true;
    WakeModalLoop(mainThread);
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    module.PostToMainThread([] { Record("client served"); });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    module.Unlock();
  });
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(module.Serve(), 0);
  const auto elapsed = std::chrono::steady_clock::now() - start;
  client.join();
  EXPECT_GE(elapsed, std::chrono::milliseconds(600 + 400 + 100 + 200));
  const std::vector<std::string> expected = {"box answered", "client served"};
  EXPECT_EQ(g_order, expected);
}

}  // namespace
