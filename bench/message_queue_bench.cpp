// Message round trips between two threads (PostMessage to a window, the reply posted back, both taken with
// GetMessage) against a plain mutex-and-condition-variable queue carrying the same messages; the ratio of the two.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <benchmark/benchmark.h>

#include "platform/message_queue.h"
#include "platform/window.h"

namespace {

using namespace platform;

constexpr int kBatch = 2000;
constexpr int kBatches = 10;
constexpr UINT kPing = WM_USER + 1;

// The anchor: a deque behind a mutex, a condition variable to wait on.
class PlainQueue {
 public:
  void Push(const MSG& msg) {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_messages.push_back(msg);
    }
    m_changed.notify_one();
  }
  MSG Pop() {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_changed.wait(lock, [this] { return !m_messages.empty(); });
    MSG msg = m_messages.front();
    m_messages.pop_front();
    return msg;
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::deque<MSG> m_messages;
};

uint32_t g_pingThread = 0;

// The window's procedure answers every ping with a post back to the thread that pings.
LRESULT EchoProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == kPing) {
    PostThreadMessage(g_pingThread, kPing, wParam, 0);
    return 0;
  }
  return DefWindowProc(hwnd, message, wParam, lParam);
}

void BM_PostGetRoundTripAgainstMutexQueue(benchmark::State& state) {
  g_pingThread = GetCurrentThreadId();
  MSG msg;
  PeekMessage(&msg, 0, 0, 0, PM_NOREMOVE);  // this thread's queue exists before the echo can answer

  WNDCLASSEX windowClass;
  windowClass.lpfnWndProc = EchoProc;
  windowClass.lpszClassName = "BenchEcho";
  RegisterClassEx(windowClass);
  std::atomic<HWND> echoWindow{0};
  std::thread echo([&] {
    echoWindow = CreateWindowEx(0, "BenchEcho", "echo", 0, 0, 0, 1, 1, 0);
    MSG taken;
    while (GetMessage(&taken, 0, 0, 0) > 0) DispatchMessage(&taken);
    DestroyWindow(echoWindow);
  });
  while (echoWindow == 0) std::this_thread::yield();

  PlainQueue toEcho;
  PlainQueue back;
  std::thread plainEcho([&] {
    for (;;) {
      MSG taken = toEcho.Pop();
      if (taken.message == WM_QUIT) return;
      back.Push(taken);
    }
  });

  double platformSeconds = 0;
  double plainSeconds = 0;
  for (auto _ : state) {
    for (int batch = 0; batch < kBatches; ++batch) {
      auto start = std::chrono::steady_clock::now();
      for (int i = 0; i < kBatch; ++i) {
        if (!PostMessage(echoWindow, kPing, static_cast<WPARAM>(i), 0)) throw std::runtime_error("post failed");
        if (GetMessage(&msg, 0, 0, 0) != 1 || msg.wParam != static_cast<WPARAM>(i)) {
          throw std::runtime_error("round trip lost");
        }
      }
      auto middle = std::chrono::steady_clock::now();
      for (int i = 0; i < kBatch; ++i) {
        MSG ping{0, kPing, static_cast<WPARAM>(i), 0, 0};
        toEcho.Push(ping);
        if (back.Pop().wParam != static_cast<WPARAM>(i)) throw std::runtime_error("round trip lost");
      }
      auto end = std::chrono::steady_clock::now();
      platformSeconds += std::chrono::duration<double>(middle - start).count();
      plainSeconds += std::chrono::duration<double>(end - middle).count();
    }
  }
  PostThreadMessage(GetWindowThreadId(echoWindow), WM_QUIT, 0, 0);
  echo.join();
  toEcho.Push(MSG{0, WM_QUIT, 0, 0, 0});
  plainEcho.join();

  const double rounds = static_cast<double>(state.iterations()) * kBatches * kBatch;
  state.counters["platform_us_per_round_trip"] = platformSeconds / rounds * 1e6;
  state.counters["plain_us_per_round_trip"] = plainSeconds / rounds * 1e6;
  state.counters["ratio"] = platformSeconds / plainSeconds;
}
BENCHMARK(BM_PostGetRoundTripAgainstMutexQueue)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
