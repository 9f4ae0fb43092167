// What the component-object tests share: an object over the real engine with recording executors, a client
// window of the test's own, and waiting for what the executors saw.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "server/engine_server.h"

namespace server_test {

// One record as an executor ran it, and which queue it came from.
struct Ran {
  bool importQueue;
  pomly::server::CommandRecord record;
};

class RanLog {
 public:
  // Called by the executors; waits while the log is held.
  void Add(bool importQueue, const pomly::server::CommandRecord& record) {
    std::unique_lock<std::mutex> hold(m_lock);
    m_changed.wait(hold, [&] { return !m_held; });
    m_ran.push_back({importQueue, record});
    m_changed.notify_all();
  }
  // While held, every command an executor takes waits there: a pipe keeps its bookkeeping (and so its numbering)
  // until the test lets the commands run.
  void Hold() {
    std::lock_guard<std::mutex> hold(m_lock);
    m_held = true;
  }
  void Release() {
    std::lock_guard<std::mutex> hold(m_lock);
    m_held = false;
    m_changed.notify_all();
  }
  // Waits up to five seconds for `count` records; a copy of all that ran.
  std::vector<Ran> WaitFor(size_t count) {
    std::unique_lock<std::mutex> hold(m_lock);
    m_changed.wait_for(hold, std::chrono::seconds(5), [&] { return m_ran.size() >= count; });
    return m_ran;
  }
  std::vector<Ran> Now() {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_ran;
  }

 private:
  std::mutex m_lock;
  std::condition_variable m_changed;
  std::vector<Ran> m_ran;
  bool m_held = false;
};

// A top-level window of the test thread, standing for a client's window.
platform::HWND MakeClientWindow();

// The object under test: built with recording executors, a fixed device-capability text and a short snapshot
// wait; released (and so cleaned up) by TearDown.
class ServerTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // Makes the object now with options changed by `adjust`.
  void Make(const std::function<void(pomly::server::EngineServerOptions&)>& adjust = nullptr);
  // Makes the object if needed and registers the client window (640 x 360).
  void Register();
  JEX_Engine& Engine() { return *m_server->ReadyEngine(); }
  // Logs the window in to the station at `url` (a failure of the test when refused); the station's number.
  uint32_t Login(platform::HWND hwnd, std::u16string_view url);
  // Whether the engine's controller still lists the station.
  bool Listed(uint32_t station);

  pomly::server::JEXEngineServer* m_server = nullptr;
  platform::HWND m_hwnd = 0;
  RanLog m_ran;
};

// A BSTR that frees itself.
class Text {
 public:
  explicit Text(std::u16string_view text);
  ~Text();
  Text(const Text&) = delete;
  Text& operator=(const Text&) = delete;
  operator platform::BSTR() const { return m_bstr; }

 private:
  platform::BSTR m_bstr;
};

// The UTF-8 text of an answer, freeing it; "<null>" for the null string.
std::string Take(platform::BSTR text);

}  // namespace server_test
