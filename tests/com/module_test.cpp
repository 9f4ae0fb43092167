// The serving loop: queued calls among window messages in arrival order, and the grace period's restart.
#include <gtest/gtest.h>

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

TEST(ComModule, CallsRunAmongWindowMessagesInArrivalOrderUntilTheGraceEnds) {
  ComModule& module = ComModule::Instance();
  ASSERT_TRUE(module.AdoptMainThread());
  module.SetGraceMs(300);
  WNDCLASSEX windowClass;
  windowClass.lpfnWndProc = RecordingProcedure;
  windowClass.lpszClassName = "ComModuleTest";
  RegisterClassEx(windowClass);
  const HWND hwnd = CreateWindowEx(0, "ComModuleTest", "", 0, 0, 0, 10, 10, 0);
  ASSERT_NE(hwnd, 0u);
  const uint32_t mainThread = GetCurrentThreadId();
  std::thread poster([&] {
    for (int i = 1; i <= 3; ++i) {
      PostMessage(hwnd, WM_USER + i, 0, 0);
      module.PostToMainThread([i, mainThread] {
        Record("call " + std::to_string(i) + (GetCurrentThreadId() == mainThread ? " main" : " other"));
      });
    }
    // A lock taken and given back within the grace starts the wait again.
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    module.Lock();
    module.Unlock();
  });
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(module.Serve(), 0);
  const auto elapsed = std::chrono::steady_clock::now() - start;
  poster.join();
  EXPECT_GE(elapsed, std::chrono::milliseconds(450));
  const std::vector<std::string> expected = {"message 1", "call 1 main", "message 2",
                                             "call 2 main", "message 3", "call 3 main"};
  EXPECT_EQ(g_order, expected);
  DestroyWindow(hwnd);
  std::thread other([&] { EXPECT_EQ(module.Serve(), -1); });
  other.join();
}

}  // namespace
