// Shared pieces of the component tests.
#include "tests/com/com_test_env.h"

#include <chrono>
#include <cstdlib>
#include <map>
#include <sstream>

#include "platform/com/class_objects.h"
#include "platform/com/create_instance.h"
#include "platform/com/unix_socket.h"
#include "platform/com/wire.h"
#include "platform/com/registration.h"
#include "platform/message_queue.h"
#include "platform/window.h"
#include "tests/support/temp_dir.h"

namespace com_test {

namespace {

std::mutex g_windowsMutex;
std::map<platform::HWND, WindowThread*> g_windows;

}  // namespace

std::string ToolPath(const std::string& name) {
  const char* folder = std::getenv("POMLY_TOOLS_DIR");
  return std::string(folder != nullptr ? folder : ".") + "/" + name;
}

std::string JournalPath() { return pomly_test::SysRoot() + "/com_journal.txt"; }

std::vector<JournalLine> Journal() {
  std::vector<JournalLine> lines;
  std::istringstream in(pomly_test::ReadFileBytes(JournalPath()));
  std::string raw;
  while (std::getline(in, raw)) {
    JournalLine line;
    const size_t first = raw.find(' ');
    if (first == std::string::npos || raw.size() < first + 3) continue;
    line.pid = std::atoi(raw.substr(0, first).c_str());
    line.onMain = raw[first + 1] == '1';
    line.text = raw.substr(first + 3);
    lines.push_back(line);
  }
  return lines;
}

JournalLine WaitForJournal(const std::string& prefix, uint32_t timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  do {
    for (const JournalLine& line : Journal()) {
      if (line.text.rfind(prefix, 0) == 0) return line;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  } while (std::chrono::steady_clock::now() < deadline);
  return {};
}

void ComTest::SetUp() {
  setenv("POMLY_COM_JOURNAL", JournalPath().c_str(), 1);
  setenv("POMLY_COM_GRACE_MS", "300", 1);
  platform::CoRegisterInterface(EngineServerInterface());
  ASSERT_TRUE(platform::RegisterComClass(EngineServerRegistration(ToolPath("pomly_com_test_server"))));
  platform::SetServerStartTimeoutMs(20000);
}

void ComTest::TearDown() {
  for (platform::ProcessId pid : platform::TakeStartedServers()) {
    int code = 0;
    // A server that served thousands of peers ends their threads (and a sanitizer build looks through all it
    // holds) before it is gone: seconds on a loaded machine. What is checked is that it ends.
    if (platform::WaitProcess(pid, 60000, &code) == platform::WaitResult::TimedOut) {
      ADD_FAILURE() << "server " << pid << " did not end";
      platform::KillProcess(pid);
      platform::WaitProcess(pid, 10000, &code);
    }
  }
}

IJEXEngineServer* ComTest::CreateEngine(platform::HRESULT* result) {
  platform::CLSID clsid;
  platform::HRESULT hr = platform::CLSIDFromProgID(u"JEXEngineServer.JEXEngineServer", &clsid);
  IJEXEngineServer* engine = nullptr;
  if (platform::SUCCEEDED(hr)) {
    hr = platform::CoCreateInstance(clsid, nullptr, platform::CLSCTX_ALL, IID_IJEXEngineServer,
                                    reinterpret_cast<void**>(&engine));
  }
  if (result != nullptr) *result = hr;
  return engine;
}

WindowThread::WindowThread() {
  m_thread = std::thread([this] {
    platform::WNDCLASSEX windowClass;
    windowClass.lpfnWndProc = &WindowThread::Procedure;
    windowClass.lpszClassName = "ComTestWindow";
    platform::RegisterClassEx(windowClass);  // the second thread finds it made
    const platform::HWND hwnd = platform::CreateWindowEx(0, "ComTestWindow", "", 0, 0, 0, 10, 10, 0);
    {
      std::lock_guard<std::mutex> lock(g_windowsMutex);
      g_windows[hwnd] = this;
    }
    m_threadId = platform::GetCurrentThreadId();
    m_hwnd = hwnd;
    platform::MSG msg;
    while (platform::GetMessage(&msg, 0, 0, 0) > 0) platform::DispatchMessage(&msg);
    platform::DestroyWindow(hwnd);
    std::lock_guard<std::mutex> lock(g_windowsMutex);
    g_windows.erase(hwnd);
  });
  while (m_hwnd.load() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

WindowThread::~WindowThread() {
  platform::PostThreadMessage(m_threadId, platform::WM_QUIT, 0, 0);
  m_thread.join();
}

platform::LRESULT WindowThread::Procedure(platform::HWND hwnd, platform::UINT message, platform::WPARAM wParam,
                                          platform::LPARAM lParam) {
  if (message < platform::WM_USER) return 0;
  WindowThread* owner = nullptr;
  {
    std::lock_guard<std::mutex> lock(g_windowsMutex);
    auto found = g_windows.find(hwnd);
    if (found != g_windows.end()) owner = found->second;
  }
  if (owner != nullptr) {
    std::lock_guard<std::mutex> lock(owner->m_mutex);
    owner->m_received.push_back({message, wParam, lParam});
    owner->m_changed.notify_all();
  }
  return 0;
}

std::vector<Received> WindowThread::WaitFor(size_t count, uint32_t timeoutMs) {
  std::unique_lock<std::mutex> lock(m_mutex);
  m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return m_received.size() >= count; });
  return m_received;
}

RawClient::RawClient() {
  EXPECT_EQ(platform::com_socket::Connect(platform::ClassSocketPath(CLSID_JEXEngineServer), m_fd),
            platform::com_socket::ConnectResult::Connected);
}

RawClient::~RawClient() { platform::com_socket::Close(m_fd); }

void RawClient::Send(platform::FrameKind kind, uint32_t callId, const std::vector<uint8_t>& body) {
  std::vector<uint8_t> bytes;
  platform::AppendFrame(bytes, kind, callId, body.data(), body.size());
  SendBytes(bytes);
}

void RawClient::SendBytes(const std::vector<uint8_t>& bytes) {
  platform::com_socket::SendAll(m_fd, bytes.data(), bytes.size());
}

bool RawClient::Read(platform::Frame& frame) {
  uint8_t buffer[4096];
  for (;;) {
    if (m_parser.Next(frame) == platform::FrameParser::Result::Frame) return true;
    const int64_t got = platform::com_socket::Receive(m_fd, buffer, sizeof(buffer));
    if (got <= 0) return false;
    m_parser.Feed(buffer, static_cast<size_t>(got));
  }
}

bool RawClient::WaitClosed(uint32_t timeoutMs) {
  bool woke = false;
  const uint32_t bits = platform::com_socket::PollSocket(m_fd, false, -1, static_cast<int>(timeoutMs), woke);
  if (bits == 0) return false;
  uint8_t byte = 0;
  return platform::com_socket::ReceiveNow(m_fd, &byte, 1) <= 0;
}

platform::HRESULT RawClient::Create() {
  platform::WireWriter body;
  body.PutGuid(IID_IJEXEngineServer);
  Send(platform::FrameKind::Create, 0, body.Bytes());
  platform::Frame reply;
  if (!Read(reply)) return platform::E_FAIL;
  platform::WireReader r(reply.body.data(), reply.body.size());
  int32_t hr = 0;
  r.GetI32(hr);
  return hr;
}

platform::HRESULT RawClient::Call(uint32_t callId, std::vector<uint8_t> body) {
  Send(platform::FrameKind::Call, callId, body);
  platform::Frame reply;
  if (!Read(reply)) return 1;
  platform::WireReader r(reply.body.data(), reply.body.size());
  int32_t hr = 0;
  r.GetI32(hr);
  return hr;
}

std::vector<uint8_t> CallBody(uint32_t dispid, std::initializer_list<uint32_t> args) {
  platform::WireWriter w;
  w.PutU32(dispid);
  for (uint32_t a : args) w.PutU32(a);
  return w.Bytes();
}

Text::Text(std::u16string_view text)
    : bstr(platform::SysAllocStringLen(text.data(), static_cast<uint32_t>(text.size()))) {}

Text::~Text() { platform::SysFreeString(bstr); }

}  // namespace com_test
