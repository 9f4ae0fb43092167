// Whose windows a client may name: a window nobody has bound is its owner process's alone, and what decides the
// owner (the handle counter and the ledgers) stands up to files put in its way.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "platform/com/class_objects.h"
#include "platform/com/frame.h"
#include "platform/com/unix_socket.h"
#include "platform/com/wire.h"
#include "platform/session_file.h"
#include "platform/socket_address.h"
#include "platform/window_handles.h"
#include "tests/com/com_test_env.h"

namespace {

using namespace platform;
using namespace com_test;

// A peer of the class socket whose connection a second process made (and that process lives on, idle), so the
// server sees that process as the peer; the frames are spoken from here.
class PeerOfAnotherProcess {
 public:
  PeerOfAnotherProcess() {
    const SocketAddress address(ClassSocketPath(CLSID_JEXEngineServer));
    m_fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int ready[2];
    if (!address.Valid() || m_fd < 0 || pipe(ready) != 0) return;
    m_child = fork();
    if (m_child == 0) {
      // Only calls safe after a fork in a threaded process.
      const char result = connect(m_fd, address.Get(), address.Size()) == 0 ? 1 : 0;
      [[maybe_unused]] const ssize_t written = write(ready[1], &result, 1);
      for (;;) pause();
    }
    close(ready[1]);
    char result = 0;
    m_connected = m_child > 0 && read(ready[0], &result, 1) == 1 && result == 1;
    close(ready[0]);
  }
  ~PeerOfAnotherProcess() {
    com_socket::Close(m_fd);
    if (m_child > 0) {
      kill(m_child, SIGKILL);
      waitpid(m_child, nullptr, 0);
    }
  }
  bool Connected() const { return m_connected; }
  pid_t Pid() const { return m_child; }

  // The create exchange or one call: the answer's HRESULT, 1 when the server closed the connection.
  HRESULT Exchange(FrameKind kind, uint32_t callId, const std::vector<uint8_t>& body) {
    std::vector<uint8_t> bytes;
    AppendFrame(bytes, kind, callId, body.data(), body.size());
    if (!com_socket::SendAll(m_fd, bytes.data(), bytes.size())) return 1;
    Frame frame;
    uint8_t buffer[4096];
    while (m_parser.Next(frame) != FrameParser::Result::Frame) {
      const int64_t got = com_socket::Receive(m_fd, buffer, sizeof buffer);
      if (got <= 0) return 1;
      m_parser.Feed(buffer, static_cast<size_t>(got));
    }
    WireReader r(frame.body.data(), frame.body.size());
    int32_t hr = 1;
    r.GetI32(hr);
    return hr;
  }
  HRESULT Create() {
    WireWriter iid;
    iid.PutGuid(IID_IJEXEngineServer);
    return Exchange(FrameKind::Create, 0, iid.Bytes());
  }

 private:
  int m_fd = -1;
  pid_t m_child = -1;
  bool m_connected = false;
  FrameParser m_parser;
};

bool WriteLedgerFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
  return out.good();
}

bool JournalMentions(const std::string& text) {
  for (const JournalLine& line : Journal()) {
    if (line.text.find(text) != std::string::npos) return true;
  }
  return false;
}

using WindowOwners = ComTest;

TEST_F(WindowOwners, ACallOfAnotherProcessOnAWindowNotYetBoundIsRefusedAndTheOwnerStartsClean) {
  WindowThread window;
  IJEXEngineServer* owner = CreateEngine();
  ASSERT_NE(owner, nullptr);
  PeerOfAnotherProcess peer;
  ASSERT_TRUE(peer.Connected());
  ASSERT_EQ(peer.Create(), S_OK);
  const uint32_t hwnd = window.Handle();
  const size_t before = Journal().size();
  // Work that would act on the window once its owner binds it: a message, a viewport's place, a binding.
  EXPECT_EQ(peer.Exchange(FrameKind::Call, 1, CallBody(2010, {hwnd, 1777, 0, 0})), E_ACCESSDENIED);
  EXPECT_EQ(peer.Exchange(FrameKind::Call, 2, CallBody(1102, {hwnd, 1, 5})), E_ACCESSDENIED);
  EXPECT_EQ(peer.Exchange(FrameKind::Call, 3, CallBody(1006, {hwnd})), E_ACCESSDENIED);
  EXPECT_EQ(Journal().size(), before);  // nothing reached the object
  // A window of its own process it may name before binding it; handle 0 names no window.
  EXPECT_EQ(owner->SubmitMessage(hwnd, 1776, 0, 0), S_OK);
  EXPECT_NE(owner->SubmitMessage(0, 1775, 0, 0), E_ACCESSDENIED);

  EXPECT_EQ(owner->RegisterWindow(hwnd, 10, 10, 0), S_OK);
  EXPECT_EQ(owner->SubmitMessage(hwnd, 1778, 0, 0), S_OK);
  EXPECT_TRUE(JournalMentions(" 1778 "));
  EXPECT_TRUE(JournalMentions(" 1776 "));
  EXPECT_FALSE(JournalMentions(" 1777 "));
  EXPECT_EQ(peer.Exchange(FrameKind::Call, 4, CallBody(2010, {hwnd, 1779, 0, 0})), E_ACCESSDENIED);
  owner->Release();
}

// The start time of a process as its ledger's name holds it (field 22 of its stat line).
std::string StartTime(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::istringstream fields(line.substr(line.rfind(')') + 2));
  std::string field;
  for (int i = 3; i <= 22; ++i) fields >> field;
  return field;
}

// Another live process's ledger grown far past one read with damaged lines all through it, the handle counter's
// lock held by a process that never lets it go, and FIFOs put in place of the counter and of its temporary: a
// client still gets its window and binds it, within a bounded wait.
TEST_F(WindowOwners, ClientsAreServedPastADamagedLedgerAHeldCounterLockAndFifos) {
  const std::string counter = RuntimeFilePath("window_handles");
  ASSERT_FALSE(counter.empty());
  const pid_t other = fork();
  if (other == 0) {
    for (;;) pause();
  }
  ASSERT_GT(other, 0);
  const std::string owners = RuntimeFilePath(kWindowOwnersFolder);
  std::filesystem::create_directories(owners);
  std::string ledger;
  for (uint64_t i = 0; ledger.size() < (3u << 20); ++i) {
    ledger += i % 3 == 0 ? "2x\n" : std::to_string(2 + (i % 5000) * kWindowHandleBlock) + "\n";
  }
  const bool written = WriteLedgerFile(owners + "/" + std::to_string(other) + "." + StartTime(other), ledger);
  EXPECT_TRUE(written);
  ASSERT_EQ(mkfifo((counter + ".new").c_str(), 0600), 0);
  ASSERT_EQ(mkfifo(counter.c_str(), 0600), 0);
  const int held = open((counter + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(held, 0);
  ASSERT_EQ(flock(held, LOCK_EX), 0);  // this open description is not the one the window's creation takes
  {
    WindowThread window;
    ASSERT_NE(window.Handle(), 0u);
    EXPECT_EQ(WindowHandleOwner(window.Handle()), static_cast<int32_t>(getpid()));
    IJEXEngineServer* engine = CreateEngine();
    ASSERT_NE(engine, nullptr);
    EXPECT_EQ(engine->RegisterWindow(window.Handle(), 10, 10, 0), S_OK);
    engine->Release();
  }
  close(held);
  kill(other, SIGKILL);
  waitpid(other, nullptr, 0);
  // Once the lock is free the counter is taken again, and the FIFO at its place is replaced by a plain file.
  bool taken = UpdateSessionFile("window_handles", [](std::string&) { return true; });
  EXPECT_TRUE(taken);
  struct stat info;
  ASSERT_EQ(lstat(counter.c_str(), &info), 0);
  EXPECT_TRUE(S_ISREG(info.st_mode));
}

}  // namespace
