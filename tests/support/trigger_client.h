// A client window on a thread of its own, as a page's window would be: it takes each timeline trigger's text from
// the engine's mailbox and, unless it plays dead, acknowledges it (and each variable change) so that the engine
// sends the window its next message.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "engine/engine.h"
#include "interfaces/engine_messages.h"
#include "platform/message_queue.h"
#include "platform/window.h"

namespace pomly_test {

class TriggerClient {
 public:
  TriggerClient(JEX_Engine& engine, bool acknowledges) : m_engine(engine), m_acknowledges(acknowledges) {
    m_thread = std::thread([this] { Loop(); });
    std::unique_lock<std::mutex> hold(m_lock);
    m_changed.wait(hold, [this] { return m_window != 0; });
  }
  ~TriggerClient() { Close(); }
  TriggerClient(const TriggerClient&) = delete;
  TriggerClient& operator=(const TriggerClient&) = delete;

  void Close() {
    if (!m_thread.joinable()) return;
    platform::PostMessage(m_window, platform::WM_CLOSE, 0, 0);
    m_thread.join();
  }
  uint32_t Window() const { return m_window; }
  // The trigger texts taken so far, once there are `count` of them or after `limit`.
  std::vector<std::string> WaitFor(size_t count, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    std::unique_lock<std::mutex> hold(m_lock);
    m_changed.wait_for(hold, limit, [&] { return m_texts.size() >= count; });
    return m_texts;
  }

 private:
  static platform::LRESULT Procedure(platform::HWND hwnd, platform::UINT message, platform::WPARAM w,
                                     platform::LPARAM l) {
    return platform::DefWindowProc(hwnd, message, w, l);
  }

  void Loop() {
    platform::WNDCLASSEX windowClass;
    windowClass.lpfnWndProc = Procedure;
    windowClass.lpszClassName = "TestTriggerClient";
    platform::RegisterClassEx(windowClass);
    const platform::HWND window = platform::CreateWindowEx(0, "TestTriggerClient", "client", 0, 0, 0, 64, 36, 0);
    {
      std::lock_guard<std::mutex> hold(m_lock);
      m_window = window;
    }
    m_changed.notify_all();
    platform::MSG msg;
    while (platform::GetMessage(&msg, 0, 0, 0) > 0) {
      if (msg.message == WM_ENGINE_TIMELINETRIGGER) {
        // The pull protocol: take the row's front, then acknowledge.
        std::string text = m_engine.GetMailboxFront(MAILBOX_TIMELINETRIGGER);
        m_engine.PopMailbox(MAILBOX_TIMELINETRIGGER);
        if (m_acknowledges) m_engine.UnlockCallbackEvent(msg.hwnd);
        {
          std::lock_guard<std::mutex> hold(m_lock);
          m_texts.push_back(std::move(text));
        }
        m_changed.notify_all();
      } else if (msg.message == WM_ENGINE_VARCHANGE && m_acknowledges) {
        m_engine.PopMailbox(MAILBOX_VARCHANGE);
        m_engine.UnlockCallbackEvent(msg.hwnd);
      } else if (msg.message == platform::WM_CLOSE) {
        platform::DestroyWindow(msg.hwnd);
        platform::PostQuitMessage(0);
      }
      platform::DispatchMessage(&msg);
    }
  }

  JEX_Engine& m_engine;
  const bool m_acknowledges;
  std::mutex m_lock;
  std::condition_variable m_changed;
  platform::HWND m_window = 0;
  std::vector<std::string> m_texts;
  std::thread m_thread;
};

}  // namespace pomly_test
