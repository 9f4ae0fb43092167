// A client window of the engine program's tests, on a thread of its own, that keeps the engine messages it receives
// and the clicks that reach it.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "interfaces/engine_messages.h"
#include "platform/message_queue.h"
#include "platform/window.h"

namespace server_test {

class ClientWindow {
 public:
  ClientWindow() {
    m_thread = std::thread([this] {
      platform::WNDCLASSEX windowClass;
      windowClass.lpfnWndProc = &ClientWindow::Procedure;
      windowClass.lpszClassName = "EndToEndClient";
      platform::RegisterClassEx(windowClass);
      const platform::HWND hwnd = platform::CreateWindowEx(0, "EndToEndClient", "", 0, 0, 0, 320, 180, 0);
      platform::SetWindowLongPtr(hwnd, platform::GWLP_USERDATA, reinterpret_cast<platform::LONG_PTR>(this));
      m_threadId = platform::GetCurrentThreadId();
      m_hwnd = hwnd;
      platform::MSG msg;
      while (platform::GetMessage(&msg, 0, 0, 0) > 0) platform::DispatchMessage(&msg);
      platform::DestroyWindow(hwnd);
    });
    while (m_hwnd.load() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~ClientWindow() {
    platform::PostThreadMessage(m_threadId, platform::WM_QUIT, 0, 0);
    m_thread.join();
  }
  platform::HWND Handle() const { return m_hwnd; }
  bool WaitFor(uint32_t message, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    std::unique_lock<std::mutex> hold(m_lock);
    return m_changed.wait_for(hold, limit, [&] { return Count(message) > 0; });
  }
  // Waits until more than `seen` of the message have arrived; false when none more did within the limit.
  bool WaitForMore(uint32_t message, size_t seen, std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> hold(m_lock);
    return m_changed.wait_for(hold, limit, [&] { return Count(message) > seen; });
  }
  size_t Count(uint32_t message) const { return std::count(m_received.begin(), m_received.end(), message); }
  size_t Received(uint32_t message) {
    std::lock_guard<std::mutex> hold(m_lock);
    return Count(message);
  }

 private:
  static platform::LRESULT Procedure(platform::HWND hwnd, platform::UINT message, platform::WPARAM w,
                                     platform::LPARAM l) {
    auto* self = reinterpret_cast<ClientWindow*>(platform::GetWindowLongPtr(hwnd, platform::GWLP_USERDATA));
    // The engine's messages, and a click that reached the window itself rather than the engine's child in it.
    if (self != nullptr && (FindEngineMessage(message) != nullptr || message == platform::WM_LBUTTONDOWN)) {
      std::lock_guard<std::mutex> hold(self->m_lock);
      self->m_received.push_back(message);
      self->m_changed.notify_all();
      return 0;
    }
    return platform::DefWindowProc(hwnd, message, w, l);
  }

  std::thread m_thread;
  std::atomic<platform::HWND> m_hwnd{0};
  std::atomic<uint32_t> m_threadId{0};
  std::mutex m_lock;
  std::condition_variable m_changed;
  std::vector<uint32_t> m_received;
};

}  // namespace server_test
