// The local server under many, dying and hostile peers: registrations a dead client left, the bound on
// connections, a flood of connections beside a working client, peers that never finish their frames, running out
// of descriptors and of threads.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/com/class_objects.h"
#include "platform/com/create_instance.h"
#include "platform/com/guid.h"
#include "platform/com/server_connection.h"
#include "platform/com/unix_socket.h"
#include "platform/com/wire.h"
#include "platform/file.h"
#include "tests/com/com_test_env.h"
#include "tests/support/flood_size.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace platform;
using namespace com_test;
using Clock = std::chrono::steady_clock;

using HostilePeers = ComTest;

size_t CountJournal(const std::string& prefix) {
  const std::vector<JournalLine> journal = Journal();
  return static_cast<size_t>(std::count_if(journal.begin(), journal.end(),
                                            [&](const JournalLine& line) { return line.text.rfind(prefix, 0) == 0; }));
}

// The text of the count-th journal line that starts with prefix (waits up to 10 s); empty when none came.
std::string WaitForNthJournal(const std::string& prefix, size_t count) {
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  do {
    std::vector<std::string> found;
    for (const JournalLine& line : Journal()) {
      if (line.text.rfind(prefix, 0) == 0) found.push_back(line.text);
    }
    if (found.size() >= count) return found[count - 1];
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  } while (Clock::now() < deadline);
  return {};
}

// Entries of a folder of the process's /proc record ("fd": its descriptors, "task": its threads).
size_t ProcEntries(int pid, const char* folder) {
  std::error_code error;
  const std::filesystem::directory_iterator listing("/proc/" + std::to_string(pid) + "/" + folder, error);
  return error ? 0 : static_cast<size_t>(std::distance(listing, std::filesystem::directory_iterator()));
}

size_t OpenDescriptors(int pid) { return ProcEntries(pid, "fd"); }
size_t Threads(int pid) { return ProcEntries(pid, "task"); }

// Polls until the server holds at most limit descriptors (10 s); the count last seen.
size_t WaitForDescriptorsAtMost(int pid, size_t limit) {
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  size_t open = OpenDescriptors(pid);
  while (open > limit && Clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    open = OpenDescriptors(pid);
  }
  return open;
}

// The resident memory of a process in KiB, 0 when it cannot be read.
uint64_t ResidentKiB(int pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::strtoull(line.c_str() + 6, nullptr, 10);
  }
  return 0;
}

void PutU32(std::vector<uint8_t>& bytes, uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) bytes.push_back(static_cast<uint8_t>(value >> shift));
}

// A peer that speaks the frames by hand (u32 length of kind, call id and body; u8 kind; u32 call id; body) and
// sends only what its socket takes without waiting.
class HandPeer {
 public:
  HandPeer() {
    if (com_socket::Connect(ClassSocketPath(CLSID_JEXEngineServer), m_fd) != com_socket::ConnectResult::Connected) {
      m_fd = -1;
    }
  }
  // Takes over a socket connected to the server.
  explicit HandPeer(int fd) : m_fd(fd) {}
  ~HandPeer() { com_socket::Close(m_fd); }
  HandPeer(const HandPeer&) = delete;
  HandPeer& operator=(const HandPeer&) = delete;

  // Creates the engine's object: true when the server answered S_OK.
  bool Create() { return SendCreate(true) && CreateAnswer() == 0; }
  // Sends a Create for the engine's interface, or for none (16 zero bytes: a client asking whether the server
  // lives).
  bool SendCreate(bool engine) {
    std::vector<uint8_t> frame;
    PutU32(frame, 5 + 16);
    frame.push_back(1);
    PutU32(frame, 0);
    uint8_t iid[16] = {};
    if (engine) GuidToBytes(IID_IJEXEngineServer, iid);
    frame.insert(frame.end(), iid, iid + 16);
    return m_fd >= 0 && com_socket::SendAll(m_fd, frame.data(), frame.size());
  }
  // The answer to the Create (an i32, 0 for S_OK); 1 when another frame or none came.
  uint32_t CreateAnswer() {
    uint8_t kind = 0;
    uint32_t callId = 0;
    std::vector<uint8_t> body;
    if (!ReadFrame(&kind, &callId, &body) || kind != 2 || callId != 0 || body.size() != 4) return 1;
    return U32At(body, 0);
  }
  // A call of a method by its number, with no arguments.
  bool SendCall(uint32_t callId, uint32_t dispid) {
    std::vector<uint8_t> frame;
    PutU32(frame, 5 + 4);
    frame.push_back(3);
    PutU32(frame, callId);
    PutU32(frame, dispid);
    return m_fd >= 0 && com_socket::SendAll(m_fd, frame.data(), frame.size());
  }
  // A call with its body (the method's number and its arguments, see CallBody).
  bool SendCall(uint32_t callId, const std::vector<uint8_t>& body) {
    std::vector<uint8_t> frame;
    PutU32(frame, static_cast<uint32_t>(5 + body.size()));
    frame.push_back(3);
    PutU32(frame, callId);
    frame.insert(frame.end(), body.begin(), body.end());
    return m_fd >= 0 && com_socket::SendAll(m_fd, frame.data(), frame.size());
  }
  // The next frame from the server (waiting for it): u32 length, u8 kind, u32 call id, the body. False when the
  // server ended the connection first.
  bool ReadFrame(uint8_t* kind, uint32_t* callId, std::vector<uint8_t>* body) {
    std::vector<uint8_t> length(4);
    if (!ReadAll(length)) return false;
    const uint32_t size = U32At(length, 0);
    if (size < 5 || size > (1u << 24)) return false;
    std::vector<uint8_t> rest(size);
    if (!ReadAll(rest)) return false;
    *kind = rest[0];
    *callId = U32At(rest, 1);
    body->assign(rest.begin() + 5, rest.end());
    return true;
  }
  // Whether the server ends the connection with nothing more sent (waiting for it).
  bool Ended() {
    if (m_fd < 0) return true;
    bool woke = false;
    if (com_socket::PollSocket(m_fd, false, -1, 60000, woke) == 0) return false;
    uint8_t byte = 0;
    return com_socket::Receive(m_fd, &byte, 1) == 0;
  }
  // Bytes to send as the socket takes them (kept by the caller until the peer goes).
  void Queue(const std::vector<uint8_t>* bytes) {
    m_queued = bytes;
    m_sent = 0;
  }
  // Sends at most `most` of the queued bytes, as many as the socket takes now.
  void SendQueued(size_t most) {
    if (m_fd < 0 || m_queued == nullptr) return;
    const size_t size = std::min(most, m_queued->size() - m_sent);
    if (size == 0) return;
    const int64_t sent = com_socket::SendSome(m_fd, m_queued->data() + m_sent, size);
    if (sent > 0) m_sent += static_cast<size_t>(sent);
  }
  // Whether the server has read everything sent to it.
  bool AllTaken() const {
    int unread = 0;
    return m_fd >= 0 && ioctl(m_fd, SIOCOUTQ, &unread) == 0 && unread == 0;
  }
  // Whether the server has ended the connection (without waiting).
  bool Dropped() {
    if (m_fd < 0) return true;
    uint8_t byte = 0;
    const int64_t got = com_socket::ReceiveNow(m_fd, &byte, 1);
    return got != com_socket::kNothingYet;  // the server sends nothing after the Create's answer
  }

 private:
  static uint32_t U32At(const std::vector<uint8_t>& bytes, size_t at) {
    return bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 | static_cast<uint32_t>(bytes[at + 3]) << 24;
  }
  // Fails, rather than hangs the test, when nothing comes within a minute.
  bool ReadAll(std::vector<uint8_t>& into) {
    for (size_t got = 0; got < into.size();) {
      bool woke = false;
      if (com_socket::PollSocket(m_fd, false, -1, 60000, woke) == 0) return false;
      const int64_t n = com_socket::Receive(m_fd, into.data() + got, into.size() - got);
      if (n <= 0) return false;
      got += static_cast<size_t>(n);
    }
    return true;
  }

  int m_fd = -1;
  const std::vector<uint8_t>* m_queued = nullptr;
  size_t m_sent = 0;
};

std::vector<uint8_t> RegisterBody(uint32_t hwnd) {
  WireWriter w;
  w.PutU32(1001);
  for (uint32_t value : {hwnd, 10u, 10u}) w.PutU32(value);
  w.PutU8(0);
  return w.Bytes();
}

// A client that registers its window more often than it unregisters it and then goes leaves nothing bound:
// the closing names the window once for each registration left, so that the server undoes what is left. One
// that balanced its calls is not named.
TEST_F(HostilePeers, RegistrationsADeadClientLeftAreUndone) {
  WindowThread window, balanced;
  IJEXEngineServer* engine = CreateEngine();
  ASSERT_NE(engine, nullptr);
  {
    RawClient peer;
    ASSERT_EQ(peer.Create(), S_OK);
    uint32_t call = 1;
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(SUCCEEDED(peer.Call(call++, RegisterBody(window.Handle()))));
    EXPECT_TRUE(SUCCEEDED(peer.Call(call++, CallBody(1006, {window.Handle()}))));
    // Still registered twice: the server's posts to it still travel on this connection.
    const std::string command = "flood:" + std::to_string(window.Handle()) + ":1";
    Text flood(std::u16string(command.begin(), command.end()));
    EXPECT_TRUE(SUCCEEDED(engine->ConsoleLog(flood.bstr)));
    Frame post;
    ASSERT_TRUE(peer.Read(post));
    EXPECT_EQ(post.kind, FrameKind::Post);
  }
  const std::string handle = std::to_string(window.Handle());
  EXPECT_EQ(WaitForNthJournal("closed", 1), "closed " + handle + " " + handle);
  {
    RawClient peer;
    ASSERT_EQ(peer.Create(), S_OK);
    uint32_t call = 1;
    for (int i = 0; i < 2; ++i) EXPECT_TRUE(SUCCEEDED(peer.Call(call++, RegisterBody(balanced.Handle()))));
    for (int i = 0; i < 2; ++i) EXPECT_TRUE(SUCCEEDED(peer.Call(call++, CallBody(1006, {balanced.Handle()}))));
  }
  EXPECT_EQ(WaitForNthJournal("closed", 2), "closed");
  engine->Release();
}

// Past the bound a new connection of the process holding them all is refused with an answer to its Create, with
// one log line however many come; a place that comes free is taken again, and the clients already served never
// notice.
TEST_F(HostilePeers, ConnectionsPastTheBoundAreRefusedWithAnAnswerAndOneLogLine) {
  setenv("POMLY_COM_MAX_CONNECTIONS", "3", 1);
  IJEXEngineServer* engine = CreateEngine();
  ASSERT_NE(engine, nullptr);
  auto first = std::make_unique<RawClient>();
  RawClient second;
  ASSERT_EQ(first->Create(), S_OK);
  ASSERT_EQ(second.Create(), S_OK);
  for (int i = 0; i < 3; ++i) {
    RawClient refused;
    EXPECT_EQ(refused.Create(), E_OUTOFMEMORY);
  }
  // Through the layer the refusal comes as it was answered, not as a server gone.
  HRESULT hr = S_OK;
  EXPECT_EQ(CreateEngine(&hr), nullptr);
  EXPECT_EQ(hr, E_OUTOFMEMORY);
  EXPECT_EQ(AskLocalServer(CLSID_JEXEngineServer, 5000), ServerAnswer::Answers);
  EXPECT_EQ(CountJournal("log component server: 3 connections are open, the most it serves, and the new ones' "
                         "process holds the most of them or none of the others' may be given up; refusing new ones"),
            1u);
  first.reset();
  bool served = false;
  for (const auto deadline = Clock::now() + std::chrono::seconds(10); !served && Clock::now() < deadline;) {
    RawClient again;
    served = again.Create() == S_OK;
  }
  EXPECT_TRUE(served);
  EXPECT_TRUE(SUCCEEDED(engine->Logout(7)));
  EXPECT_TRUE(SUCCEEDED(second.Call(1, CallBody(1004, {8}))));
  engine->Release();
}

// When the server is full, a client of another process gets in: the process holding the most connections gives
// up its newest one through which no window is bound. A connection that holds a window is never given up.
TEST_F(HostilePeers, AFullServerTakesAnotherProcessInPlaceOfTheBiggestHoldersNewestConnection) {
  setenv("POMLY_COM_MAX_CONNECTIONS", "3", 1);
  IJEXEngineServer* engine = CreateEngine();
  ASSERT_NE(engine, nullptr);
  WindowThread window;
  ASSERT_EQ(engine->RegisterWindow(window.Handle(), 10, 10, 0), S_OK);
  RawClient older, newer;
  ASSERT_EQ(older.Create(), S_OK);
  ASSERT_EQ(newer.Create(), S_OK);
  ProcessId client = 0;
  ASSERT_TRUE(SpawnProcess(ToolPath("pomly_com_test_client"), {"0"}, &client));
  int code = -1;
  ASSERT_EQ(WaitProcess(client, 30000, &code), WaitResult::Exited);
  EXPECT_EQ(code, 0) << "the other process's client was refused";
  // The connection given up is told why before it ends.
  Frame notice;
  ASSERT_TRUE(newer.Read(notice));
  EXPECT_EQ(notice.kind, FrameKind::Reply);
  EXPECT_EQ(notice.callId, 0u);
  EXPECT_EQ(notice.body, std::vector<uint8_t>({0x0E, 0x00, 0x07, 0x80}));  // E_OUTOFMEMORY
  EXPECT_TRUE(newer.WaitClosed());
  EXPECT_TRUE(SUCCEEDED(older.Call(1, CallBody(1004, {8}))));
  EXPECT_TRUE(SUCCEEDED(engine->Logout(9)));
  EXPECT_EQ(CountJournal("log component server: 3 connections are open, the most it serves; the process holding the "
                         "most"),
            1u);
  engine->Release();
}

// Connections that show a window count for nothing when a full server chooses who gives way: a process whose
// connections all hold windows (a browser of pages) gets a new one in place of another process's idle one, though
// that process holds fewer connections in all.
TEST_F(HostilePeers, AFullServerTakesFromIdleConnectionsNotFromThoseThatShowWindows) {
  setenv("POMLY_COM_MAX_CONNECTIONS", "5", 1);
  IJEXEngineServer* engine = CreateEngine();  // 1
  ASSERT_NE(engine, nullptr);
  WindowThread first, second, third;
  ASSERT_EQ(engine->RegisterWindow(first.Handle(), 10, 10, 0), S_OK);
  RawClient page2, page3;  // 2, 3
  ASSERT_EQ(page2.Create(), S_OK);
  ASSERT_TRUE(SUCCEEDED(page2.Call(1, RegisterBody(second.Handle()))));
  ASSERT_EQ(page3.Create(), S_OK);
  ASSERT_TRUE(SUCCEEDED(page3.Call(1, RegisterBody(third.Handle()))));
  pomly_test::TempDir folder;
  const std::string held = folder.File("held");
  ProcessId other = 0;  // 4, 5: idle, held for 120 s
  ASSERT_TRUE(SpawnProcess(ToolPath("pomly_com_test_client"), {"idle", "2", "120000", held}, &other));
  const auto deadline = Clock::now() + std::chrono::seconds(60);
  while (pomly_test::ReadFileBytes(held).empty() && Clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_EQ(pomly_test::ReadFileBytes(held), "held");
  // The server is full: the browser's new page gets in, one of the other process's idle connections giving way.
  RawClient page4;
  EXPECT_EQ(page4.Create(), S_OK);
  EXPECT_EQ(CountJournal("log component server: 5 connections are open, the most it serves; the process holding "
                         "the most"),
            1u);
  EXPECT_TRUE(SUCCEEDED(page2.Call(2, CallBody(1004, {8}))));
  KillProcess(other);
  int code = 0;
  WaitProcess(other, 10000, &code);
  engine->Release();
}

// The biggest holder keeps its newest connections in calls: a full server looks past them, without asking them, to
// its newest idle one. This process holds 300 connections beside its first two, its 200 newest with a call each
// waiting for the main thread (held at a gate the test opens); each of two clients of another process gets in in
// place of the newest idle connection, and every call in flight is answered once the gate opens.
TEST_F(HostilePeers, AFullServerGivesUpTheBiggestHoldersNewestIdleConnectionPastThoseInACall) {
  constexpr size_t kPeers = 300;
  constexpr size_t kBusy = 200;
  // The server keeps 512 descriptors for itself and takes three for each connection.
  if (pomly_test::RaiseDescriptorLimitForFlood() < 512 + 3 * (kPeers + 2)) {
    GTEST_SKIP() << "too few descriptors for the test";
  }
  const std::string bound = std::to_string(kPeers + 2);
  setenv("POMLY_COM_MAX_CONNECTIONS", bound.c_str(), 1);
  pomly_test::TempDir folder;
  const std::string gate = folder.File("gate");
  IJEXEngineServer* engine = CreateEngine();
  ASSERT_NE(engine, nullptr);
  IJEXEngineServer* holder = CreateEngine();  // its call holds the main thread until the gate opens
  ASSERT_NE(holder, nullptr);
  std::vector<std::unique_ptr<HandPeer>> peers;
  for (size_t i = 0; i < kPeers; ++i) {
    peers.push_back(std::make_unique<HandPeer>());
    ASSERT_TRUE(peers.back()->Create()) << "peer " << i;
  }
  std::thread holding([&] {
    Text text(u"gate:" + std::u16string(gate.begin(), gate.end()));
    EXPECT_EQ(holder->ConsoleLog(text.bstr), S_OK);
  });
  struct OpenGate {
    const std::string& path;
    std::thread& holding;
    ~OpenGate() {
      pomly_test::WriteFileBytes(path, "open");
      if (holding.joinable()) holding.join();
    }
  } openAtEnd{gate, holding};
  ASSERT_FALSE(WaitForJournal("ConsoleLog").text.empty());
  for (size_t i = kPeers - kBusy; i < kPeers; ++i) {
    ASSERT_TRUE(peers[i]->SendCall(1, 0x7FFF0000));  // a method the interface does not have, run on the main thread
  }
  // The server has read every call (and taken it in flight as it read it).
  const auto deadline = Clock::now() + std::chrono::seconds(60);
  while (!std::all_of(peers.end() - kBusy, peers.end(), [](const auto& peer) { return peer->AllTaken(); }) &&
         Clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::vector<ProcessId> clients;
  for (size_t n = 1; n <= 2; ++n) {
    ProcessId client = 0;
    ASSERT_TRUE(SpawnProcess(ToolPath("pomly_com_test_client"), {"text", "16"}, &client));
    clients.push_back(client);
    // Given up, told why, and ended: the newest idle connection, then the one before it.
    HandPeer& givenUp = *peers[kPeers - kBusy - n];
    uint8_t kind = 0;
    uint32_t callId = 1;
    std::vector<uint8_t> body;
    ASSERT_TRUE(givenUp.ReadFrame(&kind, &callId, &body)) << "newcomer " << n;
    EXPECT_EQ(kind, 4);
    EXPECT_EQ(callId, 0u);
    EXPECT_EQ(body, std::vector<uint8_t>({0x0E, 0x00, 0x07, 0x80}));  // E_OUTOFMEMORY
    EXPECT_TRUE(givenUp.Ended());
  }
  ASSERT_TRUE(pomly_test::WriteFileBytes(gate, "open"));
  holding.join();
  for (size_t i = kPeers - kBusy; i < kPeers; ++i) {
    uint8_t kind = 0;
    uint32_t callId = 0;
    std::vector<uint8_t> body;
    ASSERT_TRUE(peers[i]->ReadFrame(&kind, &callId, &body)) << "peer " << i;
    EXPECT_EQ(kind, 4) << "peer " << i;
    EXPECT_EQ(callId, 1u) << "peer " << i;
  }
  for (const ProcessId client : clients) {
    int code = -1;
    ASSERT_EQ(WaitProcess(client, 60000, &code), WaitResult::Exited);
    EXPECT_EQ(code, 0) << "a client of another process was refused";
  }
  EXPECT_EQ(CountJournal("log component server: " + bound + " connections are open, the most it serves, and the"),
            0u);
  ASSERT_TRUE(peers.front()->SendCall(2, 0x7FFF0000));
  uint8_t kind = 0;
  uint32_t callId = 0;
  std::vector<uint8_t> body;
  ASSERT_TRUE(peers.front()->ReadFrame(&kind, &callId, &body));
  EXPECT_EQ(callId, 2u);
  EXPECT_TRUE(SUCCEEDED(engine->Logout(1)));
  holder->Release();
  engine->Release();
}

// A full server gives up for a client of another process only a connection whose Create was answered, with no
// call in flight and no window, and tells it why (a Reply to no call with E_OUTOFMEMORY) before it ends it.
// Connections whose Create waits for its answer (the main thread held at a gate the test opens), a call in flight
// and a window are kept, and each newcomer takes the newest connection that may go. A client asking whether the
// server lives is answered; through the layer, a connection given up fails its calls with the refusal.
TEST_F(HostilePeers, AFullServerGivesUpOnlyAnAnsweredIdleConnectionAndTellsItWhy) {
  setenv("POMLY_COM_MAX_CONNECTIONS", "8", 1);
  pomly_test::TempDir folder;
  const std::string gate = folder.File("gate");
  IJEXEngineServer* engine = CreateEngine();  // 1: binds a window
  ASSERT_NE(engine, nullptr);
  WindowThread window;
  ASSERT_EQ(engine->RegisterWindow(window.Handle(), 10, 10, 0), S_OK);
  HandPeer older;  // 2
  ASSERT_TRUE(older.Create());
  HandPeer spare;  // 3: given up for the second newcomer
  ASSERT_TRUE(spare.Create());
  IJEXEngineServer* idle = CreateEngine();  // 4: given up for the first newcomer
  ASSERT_NE(idle, nullptr);
  IJEXEngineServer* holder = CreateEngine();  // 5: its call holds the main thread until the gate opens
  ASSERT_NE(holder, nullptr);
  std::thread holding([&] {
    Text text(u"gate:" + std::u16string(gate.begin(), gate.end()));
    EXPECT_EQ(holder->ConsoleLog(text.bstr), S_OK);
  });
  struct OpenGate {
    const std::string& path;
    ~OpenGate() { pomly_test::WriteFileBytes(path, "open"); }
  } openAtEnd{gate};
  ASSERT_FALSE(WaitForJournal("ConsoleLog").text.empty());
  std::vector<std::unique_ptr<HandPeer>> pending;  // 6-8: their Creates wait for the main thread
  for (int i = 0; i < 3; ++i) {
    pending.push_back(std::make_unique<HandPeer>());
    ASSERT_TRUE(pending.back()->SendCreate(true));
  }
  // The server is full; a question whether it lives, from the process holding them all, is answered.
  EXPECT_EQ(AskLocalServer(CLSID_JEXEngineServer, 5000), ServerAnswer::Answers);
  ProcessId first = 0;
  ASSERT_TRUE(SpawnProcess(ToolPath("pomly_com_test_client"), {"text", "16"}, &first));
  ASSERT_FALSE(WaitForJournal("log component server: 8 connections are open, the most it serves; the process "
                              "holding the most gives up",
                              60000)
                   .text.empty());
  EXPECT_EQ(idle->Logout(1), E_OUTOFMEMORY);
  ProcessId second = 0;
  ASSERT_TRUE(SpawnProcess(ToolPath("pomly_com_test_client"), {"text", "16"}, &second));
  uint8_t kind = 0;
  uint32_t callId = 1;
  std::vector<uint8_t> body;
  ASSERT_TRUE(spare.ReadFrame(&kind, &callId, &body));
  EXPECT_EQ(kind, 4);  // a Reply
  EXPECT_EQ(callId, 0u);
  EXPECT_EQ(body, std::vector<uint8_t>({0x0E, 0x00, 0x07, 0x80}));  // E_OUTOFMEMORY
  EXPECT_TRUE(spare.Ended());
  // Once the main thread goes on, the Creates that waited are answered, and everyone else is served.
  ASSERT_TRUE(pomly_test::WriteFileBytes(gate, "open"));
  for (auto& peer : pending) EXPECT_EQ(peer->CreateAnswer(), 0u);
  holding.join();
  for (const ProcessId client : {first, second}) {
    int code = -1;
    ASSERT_EQ(WaitProcess(client, 60000, &code), WaitResult::Exited);
    EXPECT_EQ(code, 0) << "a client of another process was refused";
  }
  ASSERT_TRUE(older.SendCall(1, 0x7FFF0000));  // a method the interface does not have
  ASSERT_TRUE(older.ReadFrame(&kind, &callId, &body));
  EXPECT_EQ(kind, 4);
  EXPECT_EQ(callId, 1u);
  EXPECT_TRUE(SUCCEEDED(engine->Logout(2)));
  // One line for each: the refusal of the question, and the connections given up.
  EXPECT_EQ(CountJournal("log component server: 8 connections are open, the most it serves, and the new ones'"), 1u);
  EXPECT_EQ(CountJournal("log component server: 8 connections are open, the most it serves; the process holding"),
            1u);
  idle->Release();
  holder->Release();
  engine->Release();
}

// Connections whose maker has ended (a process that connected and handed the socket on; here forked children that
// connect and exit, reaped or left unreaped) count as one holder when the server is full: each of them no process
// of its own holding one. They are given up first, with the notice, and a process holding one connection opens
// more.
TEST_F(HostilePeers, ConnectionsWhoseMakersEndedCountAsOneHolder) {
  setenv("POMLY_COM_MAX_CONNECTIONS", "8", 1);
  IJEXEngineServer* engine = CreateEngine();  // this process's one connection
  ASSERT_NE(engine, nullptr);
  const std::string path = ClassSocketPath(CLSID_JEXEngineServer);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  ASSERT_LT(path.size(), sizeof(address.sun_path));
  std::copy(path.begin(), path.end(), address.sun_path);
  std::vector<std::unique_ptr<HandPeer>> handed;
  std::vector<pid_t> unreaped;
  for (int i = 0; i < 7; ++i) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) _exit(connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0 ? 0 : 1);
    siginfo_t ended{};
    ASSERT_EQ(waitid(P_PID, static_cast<id_t>(child), &ended, WEXITED | (i % 2 == 0 ? 0 : WNOWAIT)), 0);
    ASSERT_EQ(ended.si_status, 0) << "child " << i << " could not connect";
    if (i % 2 != 0) unreaped.push_back(child);
    handed.push_back(std::make_unique<HandPeer>(fd));
    ASSERT_TRUE(handed.back()->Create()) << "connection " << i;
  }
  // The server is full; each new connection of this process takes the place of the newest handed-on one.
  std::vector<std::unique_ptr<HandPeer>> pages;
  for (size_t i = 0; i < 2; ++i) {
    pages.push_back(std::make_unique<HandPeer>());
    ASSERT_TRUE(pages.back()->Create()) << "page " << i;
    HandPeer& givenUp = *handed[handed.size() - 1 - i];
    uint8_t kind = 0;
    uint32_t callId = 1;
    std::vector<uint8_t> body;
    ASSERT_TRUE(givenUp.ReadFrame(&kind, &callId, &body)) << i;
    EXPECT_EQ(kind, 4);  // a Reply to no call, with E_OUTOFMEMORY
    EXPECT_EQ(callId, 0u);
    EXPECT_EQ(body, std::vector<uint8_t>({0x0E, 0x00, 0x07, 0x80}));
    EXPECT_TRUE(givenUp.Ended());
  }
  ASSERT_TRUE(handed.front()->SendCall(1, 0x7FFF0000));  // a method the interface does not have
  uint8_t kind = 0;
  uint32_t callId = 0;
  std::vector<uint8_t> body;
  ASSERT_TRUE(handed.front()->ReadFrame(&kind, &callId, &body));
  EXPECT_EQ(kind, 4);
  EXPECT_EQ(callId, 1u);
  EXPECT_TRUE(SUCCEEDED(engine->Logout(1)));
  for (const pid_t child : unreaped) waitpid(child, nullptr, 0);
  engine->Release();
}

// Connections that have sent no Create count for the process that made them: a process holding the server full of
// them (a forked child that connects and sends nothing) is the biggest holder. A client of another process gets in
// in place of its newest one, which is answered as refused and ended, while this process's idle connection is
// kept.
TEST_F(HostilePeers, AFullServerTakesANewcomerInPlaceOfTheBiggestHoldersConnectionThatSentNoCreate) {
  constexpr size_t kSquatted = 6;
  setenv("POMLY_COM_MAX_CONNECTIONS", "8", 1);
  IJEXEngineServer* engine = CreateEngine();  // 1
  ASSERT_NE(engine, nullptr);
  HandPeer idle;  // 2
  ASSERT_TRUE(idle.Create());
  const std::string path = ClassSocketPath(CLSID_JEXEngineServer);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  ASSERT_LT(path.size(), sizeof(address.sun_path));
  std::copy(path.begin(), path.end(), address.sun_path);
  // The child's sockets are made here, so that this process reads what the server sends them.
  std::vector<int> sockets;
  for (size_t i = 0; i < kSquatted; ++i) {
    sockets.push_back(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    ASSERT_GE(sockets.back(), 0);
  }
  std::vector<std::unique_ptr<HandPeer>> squatted;
  for (const int fd : sockets) squatted.push_back(std::make_unique<HandPeer>(fd));
  int go[2];
  int ready[2];
  ASSERT_EQ(pipe2(go, O_CLOEXEC), 0);
  ASSERT_EQ(pipe2(ready, O_CLOEXEC), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // 3-8; nothing is ever sent. Only calls safe after a fork.
    close(go[1]);
    for (size_t i = 0; i < kSquatted; ++i) {
      if (connect(sockets[i], reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) _exit(1);
    }
    char byte = 0;
    if (write(ready[1], "x", 1) != 1) _exit(1);
    while (read(go[0], &byte, 1) > 0) {
    }
    _exit(0);
  }
  close(go[0]);
  struct EndChild {
    int pipe;
    pid_t pid;
    ~EndChild() {
      close(pipe);
      waitpid(pid, nullptr, 0);
    }
  } endChild{go[1], child};
  close(ready[1]);
  char byte = 0;
  ASSERT_EQ(read(ready[0], &byte, 1), 1) << "the child could not connect";
  close(ready[0]);
  // The server is full: a client of another process gets in and stays (well within the 5 s a Create is waited
  // for), keeping the server full.
  pomly_test::TempDir folder;
  const std::string held = folder.File("held");
  ProcessId client = 0;
  ASSERT_TRUE(SpawnProcess(ToolPath("pomly_com_test_client"), {"idle", "1", "120000", held}, &client));
  struct EndClient {
    ProcessId pid;
    ~EndClient() {
      KillProcess(pid);
      int code = 0;
      WaitProcess(pid, 10000, &code);
    }
  } endClient{client};
  const auto deadline = Clock::now() + std::chrono::seconds(60);
  while (pomly_test::ReadFileBytes(held).empty() && Clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_EQ(pomly_test::ReadFileBytes(held), "held") << "a client of another process was refused";
  HandPeer& givenUp = *squatted[kSquatted - 1];
  EXPECT_EQ(givenUp.CreateAnswer(), 0x8007000Eu);  // E_OUTOFMEMORY, as a refusal
  EXPECT_TRUE(givenUp.Ended());
  for (size_t i = 0; i + 1 < kSquatted; ++i) EXPECT_FALSE(squatted[i]->Dropped()) << "connection " << i;
  ASSERT_TRUE(idle.SendCall(1, 0x7FFF0000));  // a method the interface does not have
  uint8_t kind = 0;
  uint32_t callId = 0;
  std::vector<uint8_t> body;
  ASSERT_TRUE(idle.ReadFrame(&kind, &callId, &body));
  EXPECT_EQ(kind, 4);
  EXPECT_EQ(callId, 1u) << "this process's idle connection was given up";
  EXPECT_TRUE(SUCCEEDED(engine->Logout(1)));
  engine->Release();
}

// Near the bound of all bindings the process holding the most windows is refused first, with its error; another
// process still binds.
TEST_F(HostilePeers, NearTheBindingBoundTheBiggestHolderIsRefusedFirst) {
  setenv("POMLY_COM_MAX_BINDINGS", "8", 1);  // the biggest holder is refused from 6 on
  IJEXEngineServer* engine = CreateEngine();
  ASSERT_NE(engine, nullptr);
  std::vector<std::unique_ptr<WindowThread>> windows;
  for (int i = 0; i < 7; ++i) windows.push_back(std::make_unique<WindowThread>());
  for (int i = 0; i < 7; ++i) {
    const HRESULT hr = engine->RegisterWindow(windows[i]->Handle(), 10, 10, 0);
    if (i < 6) {
      EXPECT_TRUE(SUCCEEDED(hr)) << i;
    } else {
      EXPECT_EQ(hr, E_OUTOFMEMORY);
    }
  }
  ProcessId client = 0;
  ASSERT_TRUE(SpawnProcess(ToolPath("pomly_com_test_client"), {"0"}, &client));
  int code = -1;
  ASSERT_EQ(WaitProcess(client, 30000, &code), WaitResult::Exited);
  EXPECT_EQ(code, 0) << "the other process could not bind its window";
  EXPECT_EQ(CountJournal("log component server: the client process "), 1u);
  // Once the other process's window is let go (its connection ended), one of ours given back makes room again.
  EXPECT_FALSE(WaitForJournal("closed").text.empty());
  EXPECT_TRUE(SUCCEEDED(engine->UnregisterWindow(windows[0]->Handle())));
  EXPECT_TRUE(SUCCEEDED(engine->RegisterWindow(windows[6]->Handle(), 10, 10, 0)));
  engine->Release();
}

// Past three quarters of the bound a process already holding its allowance is refused as well, so that two big
// holders cannot take the last quarter between them: this process (A) fills to the mark and is refused, B then
// binds only its allowance, and C's first windows are still bound. The bound of 32 leaves 8 past the mark and an
// allowance of 2.
TEST_F(HostilePeers, PastTheBindingMarkEachProcessKeepsToItsAllowanceSoANewcomerStillBinds) {
  setenv("POMLY_COM_MAX_BINDINGS", "32", 1);
  IJEXEngineServer* first = CreateEngine();
  ASSERT_NE(first, nullptr);
  IJEXEngineServer* second = CreateEngine();
  ASSERT_NE(second, nullptr);
  WindowThread window, other;  // a window is bound through one connection
  for (int i = 0; i < 24; ++i) {
    EXPECT_TRUE(SUCCEEDED(i < 16 ? first->RegisterWindow(window.Handle(), 10, 10, 0)
                                 : second->RegisterWindow(other.Handle(), 10, 10, 0)))
        << i;
  }
  EXPECT_EQ(second->RegisterWindow(other.Handle(), 10, 10, 0), E_OUTOFMEMORY);
  pomly_test::TempDir folder;
  const std::string go = folder.File("go");
  struct Client {
    ProcessId pid = 0;
    std::string count;
  };
  std::vector<Client> clients;
  struct EndClients {
    const std::string& go;
    std::vector<Client>& clients;
    ~EndClients() {
      pomly_test::WriteFileBytes(go, "go");
      for (const Client& client : clients) {
        int code = -1;
        EXPECT_EQ(WaitProcess(client.pid, 60000, &code), WaitResult::Exited);
        EXPECT_EQ(code, 0);
      }
    }
  } endClients{go, clients};
  // B asks for 8 windows and C, started once B holds its own, for 3.
  const std::vector<std::pair<const char*, std::string>> asks = {{"8", "2"}, {"3", "2"}};
  for (size_t i = 0; i < asks.size(); ++i) {
    Client client;
    client.count = folder.File("count" + std::to_string(i));
    ASSERT_TRUE(
        SpawnProcess(ToolPath("pomly_com_test_client"), {"bind", asks[i].first, client.count, go}, &client.pid));
    clients.push_back(client);
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    while (pomly_test::ReadFileBytes(client.count).empty() && Clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(pomly_test::ReadFileBytes(client.count), asks[i].second) << "windows bound of " << asks[i].first;
  }
  // The biggest holder stays refused while the others hold theirs.
  EXPECT_EQ(second->RegisterWindow(other.Handle(), 10, 10, 0), E_OUTOFMEMORY);
  EXPECT_EQ(CountJournal("log component server: the client process "), 3u);
  size_t allowanceLines = 0;
  for (const JournalLine& line : Journal()) {
    if (line.text.find("windows are bound through its connections, the most a process may hold") != std::string::npos) {
      ++allowanceLines;
    }
  }
  EXPECT_EQ(allowanceLines, 2u) << "B and C are each told once";
  first->Release();
  second->Release();
}

// Holds the fake's main thread at a gate from a call of a connection of its own until the test opens it, so that
// the calls sent meanwhile all wait in the main thread's queue in the order they were read.
class MainThreadGate {
 public:
  explicit MainThreadGate(IJEXEngineServer* holder) : m_path(m_folder.File("gate")), m_holder(holder) {
    m_holding = std::thread([this] {
      Text text(u"gate:" + std::u16string(m_path.begin(), m_path.end()));
      EXPECT_EQ(m_holder->ConsoleLog(text.bstr), S_OK);
    });
  }
  ~MainThreadGate() { Open(); }
  MainThreadGate(const MainThreadGate&) = delete;
  MainThreadGate& operator=(const MainThreadGate&) = delete;
  void Open() {
    pomly_test::WriteFileBytes(m_path, "open");
    if (m_holding.joinable()) m_holding.join();
  }

 private:
  pomly_test::TempDir m_folder;
  const std::string m_path;
  IJEXEngineServer* const m_holder;
  std::thread m_holding;
};

// Sends each peer its SubmitMessage in turn, each read by the server (so queued for the main thread) before the
// next is sent.
bool SubmitInOrder(std::vector<std::unique_ptr<HandPeer>>& peers, const std::vector<std::pair<uint32_t, uint32_t>>& inputs) {
  for (size_t i = 0; i < inputs.size(); ++i) {
    if (!peers[i]->SendCall(1, CallBody(2010, {0, inputs[i].first, inputs[i].second, 0}))) return false;
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    while (!peers[i]->AllTaken()) {
      if (Clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  return true;
}

// Input a page posts through SubmitMessage counts against the bound of waiting button messages, whose pick the
// main thread may run for each. 40 pages of this process click while the main thread is held: past the bound the
// clicks of the process holding the most are refused (one log line for the burst), while a page of another process
// that clicks then still gets its click in ahead of those waiting. Once taken, the room comes back.
TEST_F(HostilePeers, PastTheBoundOfWaitingButtonsTheBiggestHoldersClicksAreRefusedAndAnotherPagesGoIn) {
  constexpr size_t kPages = 40;
  pomly_test::TempDir folder;
  const std::string ready = folder.File("ready");
  const std::string go = folder.File("go");
  IJEXEngineServer* holder = CreateEngine();
  ASSERT_NE(holder, nullptr);
  std::vector<std::unique_ptr<HandPeer>> peers;
  for (size_t i = 0; i < kPages; ++i) {
    peers.push_back(std::make_unique<HandPeer>());
    ASSERT_TRUE(peers.back()->Create()) << "page " << i;
  }
  ProcessId other = 0;
  ASSERT_TRUE(SpawnProcess(ToolPath("pomly_com_test_client"), {"click", "999", ready, go}, &other));
  const auto deadline = Clock::now() + std::chrono::seconds(30);
  while (!FileExists(ready) && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_TRUE(FileExists(ready));
  MainThreadGate gate(holder);
  ASSERT_FALSE(WaitForJournal("ConsoleLog").text.empty());
  std::vector<std::pair<uint32_t, uint32_t>> clicks;
  for (uint32_t i = 0; i < kPages; ++i) clicks.push_back({WM_LBUTTONDOWN, i});
  ASSERT_TRUE(SubmitInOrder(peers, clicks));
  // The other process's click comes behind them (it has no way to say when the server read it: a second is ample).
  ASSERT_TRUE(pomly_test::WriteFileBytes(go, "go"));
  std::this_thread::sleep_for(std::chrono::seconds(1));
  gate.Open();
  int code = -1;
  ASSERT_EQ(WaitProcess(other, 60000, &code), WaitResult::Exited);
  EXPECT_EQ(code, 0);
  for (size_t i = 0; i < kPages; ++i) {
    uint8_t kind = 0;
    uint32_t callId = 0;
    std::vector<uint8_t> body;
    ASSERT_TRUE(peers[i]->ReadFrame(&kind, &callId, &body)) << "page " << i;
    EXPECT_EQ(callId, 1u);
  }
  EXPECT_FALSE(WaitForJournal("took 513 999").text.empty());
  EXPECT_EQ(CountJournal("input 513 999 posted"), 1u);
  size_t posted = 0, refused = 0, firstTaken = SIZE_MAX, otherPosted = SIZE_MAX;
  const std::vector<JournalLine> journal = Journal();
  for (size_t i = 0; i < journal.size(); ++i) {
    const std::string& text = journal[i].text;
    if (text.rfind("input 513 999 ", 0) == 0) {
      otherPosted = i;
    } else if (text.rfind("input 513 ", 0) == 0) {
      (text.find(" posted") != std::string::npos ? posted : refused) += 1;
    } else if (text.rfind("took 513 ", 0) == 0 && firstTaken == SIZE_MAX) {
      firstTaken = i;
    }
  }
  EXPECT_EQ(posted, kMaxWaitingButtonsInEngine);
  EXPECT_EQ(refused, kPages - kMaxWaitingButtonsInEngine);
  EXPECT_LT(otherPosted, firstTaken) << "the other process's click went in while this one's waited";
  EXPECT_EQ(CountJournal("log component server: button messages of clients are refused while"), 1u);
  // The room came back as the main thread took them: a page clicks again, and the burst's count is logged.
  ASSERT_TRUE(peers[0]->SendCall(2, CallBody(2010, {0, WM_LBUTTONDOWN, 1000, 0})));
  EXPECT_FALSE(WaitForJournal("took 513 1000").text.empty());
  EXPECT_EQ(CountJournal("input 513 1000 posted"), 1u);
  EXPECT_EQ(CountJournal("log component server: button messages of clients are taken again; " +
                         std::to_string(kPages - kMaxWaitingButtonsInEngine) + " were refused"),
            1u);
  gate.Open();
  holder->Release();
}

// A waiting move of a window takes later moves of it in, whichever page's SubmitMessage posts them; a button
// between them keeps its place, and no move is refused or counted.
TEST_F(HostilePeers, MovesPostedBySubmitMessageCoalesceAroundAButton) {
  IJEXEngineServer* holder = CreateEngine();
  ASSERT_NE(holder, nullptr);
  std::vector<std::unique_ptr<HandPeer>> peers;
  for (size_t i = 0; i < 9; ++i) {
    peers.push_back(std::make_unique<HandPeer>());
    ASSERT_TRUE(peers.back()->Create()) << "page " << i;
  }
  MainThreadGate gate(holder);
  ASSERT_FALSE(WaitForJournal("ConsoleLog").text.empty());
  ASSERT_TRUE(SubmitInOrder(peers, {{WM_MOUSEMOVE, 1}, {WM_MOUSEMOVE, 2}, {WM_MOUSEMOVE, 3}, {WM_MOUSEMOVE, 4},
                                    {WM_MOUSEMOVE, 5}, {WM_LBUTTONDOWN, 6}, {WM_MOUSEMOVE, 7}, {WM_MOUSEMOVE, 8},
                                    {WM_MOUSEMOVE, 9}}));
  // The pages' threads in the server may hand their calls to the main thread in another order than they were read,
  // and the main thread may take a posted message between two calls (the test cannot see either): what is taken
  // follows the journal. Each posted move updates the waiting move at the end of the queue, or waits as a new one
  // behind a button or a move already taken; each take takes the queue's first.
  struct Order {
    std::vector<std::string> taken, expected;
    size_t inputs = 0, movesPosted = 0;
    bool interleaved = false;  // a take came before every call had run
  };
  const auto order = [] {
    Order now;
    struct Entry {
      bool move;
      std::string value;
    };
    std::vector<Entry> queue;
    size_t takenCount = 0;
    for (const JournalLine& line : Journal()) {
      const std::string& text = line.text;
      if (text.rfind("took ", 0) == 0) {
        now.taken.push_back(text);
        if (now.inputs < 9) now.interleaved = true;
        ++takenCount;
      } else if (text.rfind("input 512 ", 0) == 0 && text.find(" posted") != std::string::npos) {
        ++now.inputs;
        ++now.movesPosted;
        const std::string value = text.substr(10, text.find(' ', 10) - 10);
        if (queue.size() > takenCount && queue.back().move) {
          queue.back().value = value;
        } else {
          queue.push_back({true, value});
        }
      } else if (text.rfind("input 513 ", 0) == 0) {
        ++now.inputs;
        queue.push_back({false, text.substr(10, text.find(' ', 10) - 10)});
      }
    }
    for (const Entry& entry : queue) now.expected.push_back((entry.move ? "took 512 " : "took 513 ") + entry.value);
    return now;
  };
  gate.Open();
  // Every call ran and what it posted was taken, whichever move came last.
  const auto deadline = Clock::now() + std::chrono::seconds(30);
  Order first = order();
  while ((first.inputs < 9 || first.taken.size() < first.expected.size()) && Clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    first = order();
  }
  EXPECT_EQ(first.taken, first.expected);
  ASSERT_TRUE(peers[0]->SendCall(2, CallBody(2010, {0, WM_LBUTTONDOWN, 10, 0})));  // behind all of them
  EXPECT_FALSE(WaitForJournal("took 513 10").text.empty());
  const Order all = order();
  EXPECT_EQ(all.taken, all.expected);
  // Moves, the button, moves, the last button, when every call ran before the first take.
  if (!all.interleaved) {
    EXPECT_EQ(all.expected.size(), 4u);
  }
  EXPECT_EQ(all.movesPosted, 8u);
  holder->Release();
}

// Thousands of connections are opened and held while a client keeps calling: every call is answered, the
// connections past the bound cost the server nothing it keeps, and all of it goes back at the end.
TEST_F(HostilePeers, AConnectionFloodStallsNoOtherClient) {
  constexpr size_t kBound = 256;
  setenv("POMLY_COM_MAX_CONNECTIONS", std::to_string(kBound).c_str(), 1);
  const size_t floodSize = pomly_test::RaiseDescriptorLimitForFlood();
  if (floodSize <= kBound) GTEST_SKIP() << "too few descriptors for a flood past the bound";
  IJEXEngineServer* engine = CreateEngine();
  ASSERT_NE(engine, nullptr);
  ASSERT_TRUE(SUCCEEDED(engine->Logout(0)));
  const int server = WaitForJournal("serving").pid;
  const size_t baseline = OpenDescriptors(server);

  std::atomic<bool> flooding{true};
  std::atomic<size_t> opened{0};
  std::vector<int> held;
  std::thread flooder([&] {
    for (size_t i = 0; i < floodSize; ++i) {
      int fd = -1;
      if (com_socket::Connect(ClassSocketPath(CLSID_JEXEngineServer), fd) == com_socket::ConnectResult::Connected) {
        held.push_back(fd);
      }
      opened.store(i + 1);
    }
    flooding.store(false);
  });
  // The client's calls, each noted with how far the flood had come when it was answered.
  std::vector<size_t> marks;
  Clock::duration longestGap{};
  auto last = Clock::now();
  bool answered = true;
  for (uint32_t i = 1; answered && (flooding.load() || marks.size() < 3); ++i) {
    answered = SUCCEEDED(engine->Logout(i));
    const auto now = Clock::now();
    longestGap = std::max(longestGap, now - last);
    last = now;
    marks.push_back(opened.load());
  }
  flooder.join();
  EXPECT_TRUE(answered);
  const size_t threads = Threads(server);
  std::printf("figure: %zu connections held, %zu server threads, %zu calls answered meanwhile; longest wait between "
              "answers %.1f ms\n",
              held.size(), threads, marks.size(), std::chrono::duration<double, std::milli>(longestGap).count());
  EXPECT_GE(held.size(), kBound);
  EXPECT_LE(threads, kBound + 16u);  // a thread per connection served, none for the others
  // The server served up to its bound and refused the rest with a line per burst, not one per connection: the
  // flood's connections that never create are dropped after a few seconds, which may begin a new burst. Its
  // backlog holds thousands, so it may still be taking the flood's connections on when the flood is done.
  EXPECT_FALSE(WaitForJournal("log component server: " + std::to_string(kBound) + " connections are open", 60000)
                   .text.empty());
  const size_t refusalLines = CountJournal("log component server: " + std::to_string(kBound) + " connections are open");
  EXPECT_GE(refusalLines, 1u);
  EXPECT_LE(refusalLines, 8u);
  EXPECT_LE(OpenDescriptors(server), baseline + 2 * kBound + 64);
  for (int fd : held) com_socket::Close(fd);
  EXPECT_LE(WaitForDescriptorsAtMost(server, baseline), baseline);
  EXPECT_TRUE(SUCCEEDED(engine->Logout(99)));
  engine->Release();
}

// Peers each send all but the last byte of a call frame of 192 KiB, then a byte of it now and then, never the last:
// what the server holds of their frames stays within its bound (64 MiB, and the floor of 16 KiB of each
// connection), a peer whose frame is not whole a few seconds after it began is dropped (not counting the time it
// waited for room), and a large call of a client of another process is answered while the peers go on (the time it
// took printed).
TEST_F(HostilePeers, DrippedFramesStayWithinTheBoundAndALargeCallOfAnotherProcessIsAnswered) {
  const size_t flood = pomly_test::RaiseDescriptorLimitForFlood();
  const size_t count = std::min<size_t>(2048, flood > 64 ? flood - 64 : 0);
  if (count < 512) GTEST_SKIP() << "too few descriptors for the peers";
  // A freed block is given back for reuse at once: the sanitizer's quarantine would look like growth.
  const char* sanitizer = std::getenv("ASAN_OPTIONS");
  const std::string options = std::string(sanitizer != nullptr ? sanitizer : "") +
                              ":quarantine_size_mb=0:thread_local_quarantine_size_kb=0";
  setenv("ASAN_OPTIONS", options.c_str(), 1);
  IJEXEngineServer* engine = CreateEngine();
  ASSERT_NE(engine, nullptr);
  ASSERT_TRUE(SUCCEEDED(engine->Logout(0)));
  const int server = WaitForJournal("serving").pid;
  std::vector<std::unique_ptr<HandPeer>> peers;
  for (size_t i = 0; i < count; ++i) {
    peers.push_back(std::make_unique<HandPeer>());
    ASSERT_TRUE(peers.back()->Create()) << "peer " << i;
  }
  const uint64_t before = ResidentKiB(server);
  constexpr uint32_t kFrameLength = 192 * 1024;
  std::vector<uint8_t> frame;
  PutU32(frame, kFrameLength);
  frame.push_back(3);
  PutU32(frame, 1);
  PutU32(frame, 0x7FFF0000);  // a method the interface does not have
  frame.resize(4 + kFrameLength - 1, 0);
  for (auto& peer : peers) {
    peer->Queue(&frame);
    peer->SendQueued(frame.size());
  }
  // The other process's client sends a text of 512 Ki units (a call of 1 MiB).
  const auto start = Clock::now();
  ProcessId client = 0;
  ASSERT_TRUE(SpawnProcess(ToolPath("pomly_com_test_client"), {"text", std::to_string(512 * 1024)}, &client));
  int code = -1;
  double answeredAfter = -1;
  uint64_t most = before;
  // Until the call is answered and enough peers that held room have been dropped for their unfinished frames, a
  // byte of each peer's frame every 200 ms.
  const size_t enough = kMaxBufferedBytes / kFrameLength / 2;
  size_t dropped = 0;
  for (int round = 0; Clock::now() - start < std::chrono::seconds(120); ++round) {
    most = std::max(most, ResidentKiB(server));
    if (answeredAfter >= 0) {
      if (dropped >= enough) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } else if (WaitProcess(client, 20, &code) == WaitResult::Exited) {
      answeredAfter = std::chrono::duration<double>(Clock::now() - start).count();
    }
    if (round % 10 == 0) {
      dropped = 0;
      for (auto& peer : peers) {
        if (peer->Dropped()) {
          ++dropped;
        } else {
          peer->SendQueued(1);
        }
      }
    }
  }
  if (answeredAfter < 0) {
    KillProcess(client);
    WaitProcess(client, 10000, &code);
  }
  const uint64_t boundKiB = (kMaxBufferedBytes + count * kFreeBufferBytes) / 1024;
  std::printf("figure: %zu peers with unfinished frames of 192 KiB: server resident %llu MiB before, at most %llu "
              "MiB after (%llu MiB more; the bound of frames %llu MiB); %zu dropped so far; a call of 1 MiB of "
              "another process answered after %.2f s\n",
              count, static_cast<unsigned long long>(before / 1024), static_cast<unsigned long long>(most / 1024),
              static_cast<unsigned long long>((most - before) / 1024), static_cast<unsigned long long>(boundKiB / 1024),
              dropped, answeredAfter);
  EXPECT_GE(answeredAfter, 0.0) << "the other process's call was not answered";
  EXPECT_EQ(code, 0);
  // Within the bound, with half again for the connections' stacks and what the allocator (and a sanitizer) keeps
  // beside the blocks.
  EXPECT_LT(most - before, boundKiB + boundKiB / 2);
  EXPECT_GE(dropped, enough) << "peers that held room past their time were kept";
  // A line when drops begin, again only once the frames held fell to half the bound: not one for each peer.
  const size_t lines = CountJournal("log component server: a connection did not send a frame whole within");
  EXPECT_GE(lines, 1u);
  EXPECT_LE(lines, dropped / 8 + 1);
  peers.clear();
  EXPECT_TRUE(SUCCEEDED(engine->Logout(1)));
  engine->Release();
}

// With the descriptors gone a server still answers: a new client is refused with its error (E_OUTOFMEMORY as the
// answer to its Create, so that it takes the server for alive), with one log line for the shortage; the server
// keeps serving whom it has, and once descriptors come back it accepts again and holds no more than before.
// The shortage is made while the server is idle, and ended before the peers go: a sanitizer build checks a
// virtual call it has not seen through a pipe, which fails without descriptors, and takes the server down.
TEST_F(HostilePeers, AServerOutOfDescriptorsRefusesWithAnAnswerAndAcceptsOnceTheyComeBack) {
  IJEXEngineServer* engine = CreateEngine();
  ASSERT_NE(engine, nullptr);
  ASSERT_TRUE(SUCCEEDED(engine->Logout(1)));
  const int server = WaitForJournal("serving").pid;
  const size_t baseline = OpenDescriptors(server);
  ASSERT_GT(baseline, 0u);
  rlimit old{};
  ASSERT_EQ(prlimit(server, RLIMIT_NOFILE, nullptr, &old), 0);
  {
    // Two peers are served (a socket and a wake event each), then the server may open nothing more.
    std::vector<std::unique_ptr<RawClient>> peers;
    for (int i = 0; i < 2; ++i) {
      peers.push_back(std::make_unique<RawClient>());
      ASSERT_EQ(peers.back()->Create(), S_OK);
    }
    rlimit low = old;
    low.rlim_cur = OpenDescriptors(server);
    ASSERT_EQ(prlimit(server, RLIMIT_NOFILE, &low, nullptr), 0);
    for (int i = 0; i < 6; ++i) {
      RawClient refused;
      EXPECT_EQ(refused.Create(), E_OUTOFMEMORY) << "client " << i;
    }
    EXPECT_TRUE(SUCCEEDED(engine->Logout(2)));
    HRESULT hr = S_OK;
    EXPECT_EQ(CreateEngine(&hr), nullptr);
    EXPECT_EQ(hr, E_OUTOFMEMORY);
    for (const auto& peer : peers) EXPECT_TRUE(SUCCEEDED(peer->Call(1, CallBody(1004, {5}))));
    ASSERT_EQ(prlimit(server, RLIMIT_NOFILE, &old, nullptr), 0);
  }
  EXPECT_LE(WaitForDescriptorsAtMost(server, baseline), baseline);
  IJEXEngineServer* again = CreateEngine();
  ASSERT_NE(again, nullptr);
  EXPECT_TRUE(SUCCEEDED(again->Logout(3)));
  EXPECT_TRUE(SUCCEEDED(engine->Logout(4)));
  // Logged when a shortage begins, not for every client refused.
  EXPECT_EQ(CountJournal("log component server: the process is out of descriptors; new connections are refused"),
            1u);
  again->Release();
  engine->Release();
}

// A connection for which no thread can be made is refused and logged; the server lives and serves the next.
TEST_F(HostilePeers, AConnectionWithoutAThreadIsRefusedAndServingGoesOn) {
  const std::string gate = pomly_test::SysRoot() + "/no_threads";
  setenv("POMLY_COM_NO_THREADS", gate.c_str(), 1);
  IJEXEngineServer* engine = CreateEngine();
  ASSERT_NE(engine, nullptr);
  ASSERT_TRUE(pomly_test::WriteFileBytes(gate, ""));
  {
    RawClient refused;
    EXPECT_EQ(refused.Create(), E_OUTOFMEMORY);
  }
  EXPECT_FALSE(WaitForJournal("log component server: a new connection could not be started").text.empty());
  ASSERT_TRUE(DeleteFile(gate));
  {
    RawClient served;
    EXPECT_EQ(served.Create(), S_OK);
  }
  EXPECT_TRUE(SUCCEEDED(engine->Logout(6)));
  engine->Release();
}

}  // namespace
