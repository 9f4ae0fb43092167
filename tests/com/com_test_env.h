// What the component tests share.
// The registered fake server, its journal, client windows on threads of their own, and waiting for the
// servers a test started.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <initializer_list>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "interfaces/engine_server.h"
#include "platform/com/frame.h"
#include "platform/messages.h"
#include "platform/process.h"

namespace com_test {

std::string ToolPath(const std::string& name);
std::string JournalPath();

// One journal line split: the server's pid, whether it ran on the serving thread, and the rest.
struct JournalLine {
  int pid = 0;
  bool onMain = false;
  std::string text;
};
std::vector<JournalLine> Journal();
// Waits (up to timeoutMs) for a line whose text starts with prefix; the line or an empty one.
JournalLine WaitForJournal(const std::string& prefix, uint32_t timeoutMs = 10000);

// Registers the fake as the engine's class, points its journal into the test root, shortens its grace.
class ComTest : public ::testing::Test {
 protected:
  void SetUp() override;
  // Waits for every server this process started (killing one that does not end within 10 s).
  void TearDown() override;
  // Binds the engine's class by its ProgID, as the plug-ins do.
  IJEXEngineServer* CreateEngine(platform::HRESULT* result = nullptr);
};

struct Received {
  platform::UINT message;
  platform::WPARAM wParam;
  platform::LPARAM lParam;
};

// A client window on a thread of its own that pumps messages and keeps what reached its procedure.
class WindowThread {
 public:
  WindowThread();
  ~WindowThread();
  platform::HWND Handle() const { return m_hwnd; }
  // Waits until count messages have arrived (up to timeoutMs); a copy of all that arrived.
  std::vector<Received> WaitFor(size_t count, uint32_t timeoutMs = 10000);

 private:
  static platform::LRESULT Procedure(platform::HWND hwnd, platform::UINT message, platform::WPARAM wParam,
                                     platform::LPARAM lParam);
  std::thread m_thread;
  std::atomic<platform::HWND> m_hwnd{0};
  std::atomic<uint32_t> m_threadId{0};
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::vector<Received> m_received;
};

// A raw peer of the engine's class socket speaking frames by hand.
class RawClient {
 public:
  RawClient();
  ~RawClient();
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;
  void Send(platform::FrameKind kind, uint32_t callId, const std::vector<uint8_t>& body);
  void SendBytes(const std::vector<uint8_t>& bytes);
  // The next frame; false when the server closed the connection.
  bool Read(platform::Frame& frame);
  // True when the server ends the connection within timeoutMs, sending nothing.
  bool WaitClosed(uint32_t timeoutMs = 10000);
  // The create exchange: the server's HRESULT, E_FAIL when it closed the connection instead.
  platform::HRESULT Create();
  // One call: the reply's HRESULT, or 1 when the connection closed instead.
  platform::HRESULT Call(uint32_t callId, std::vector<uint8_t> body);

 private:
  int m_fd = -1;
  platform::FrameParser m_parser;
};

// A call's body: the DISPID, then each argument as a u32.
std::vector<uint8_t> CallBody(uint32_t dispid, std::initializer_list<uint32_t> args);

// A BSTR that frees itself.
struct Text {
  explicit Text(std::u16string_view text);
  ~Text();
  platform::BSTR bstr;
};

}  // namespace com_test
