// The local server under many, dying and hostile peers: registrations a dead client left, the bound on
// connections, a flood of connections beside a working client, running out of descriptors and of threads.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

#include "platform/com/class_objects.h"
#include "platform/com/create_instance.h"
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
                         "process holds the most of them; refusing new ones"),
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
  EXPECT_TRUE(newer.WaitClosed());
  EXPECT_TRUE(SUCCEEDED(older.Call(1, CallBody(1004, {8}))));
  EXPECT_TRUE(SUCCEEDED(engine->Logout(9)));
  EXPECT_EQ(CountJournal("log component server: 3 connections are open, the most it serves; the process holding the "
                         "most"),
            1u);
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
  // flood's connections that never create are dropped after a few seconds, which may begin a new burst.
  const size_t refusalLines = CountJournal("log component server: " + std::to_string(kBound) + " connections are open");
  EXPECT_GE(refusalLines, 1u);
  EXPECT_LE(refusalLines, 8u);
  EXPECT_LE(OpenDescriptors(server), baseline + 2 * kBound + 64);
  for (int fd : held) com_socket::Close(fd);
  EXPECT_LE(WaitForDescriptorsAtMost(server, baseline), baseline);
  EXPECT_TRUE(SUCCEEDED(engine->Logout(99)));
  engine->Release();
}

// With the descriptors gone a server cannot accept; it says so once, keeps serving whom it has, a new client's
// bind ends at its bound instead of hanging, and once descriptors come back it accepts again and holds no more
// than before.
// The shortage is made while the server is idle, and ended before the peers go: a sanitizer build checks a
// virtual call it has not seen through a pipe, which fails without descriptors, and takes the server down.
TEST_F(HostilePeers, AcceptingRecoversOnceDescriptorsComeBack) {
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
    for (int i = 0; i < 6; ++i) peers.push_back(std::make_unique<RawClient>());
    EXPECT_FALSE(WaitForJournal("log component server: accepting a connection failed").text.empty());
    EXPECT_TRUE(SUCCEEDED(engine->Logout(2)));
    SetServerStartTimeoutMs(500);
    HRESULT hr = S_OK;
    EXPECT_EQ(CreateEngine(&hr), nullptr);
    EXPECT_EQ(hr, RPC_E_TIMEOUT);
    SetServerStartTimeoutMs(20000);
    ASSERT_EQ(prlimit(server, RLIMIT_NOFILE, &old, nullptr), 0);
  }
  EXPECT_LE(WaitForDescriptorsAtMost(server, baseline), baseline);
  IJEXEngineServer* again = CreateEngine();
  ASSERT_NE(again, nullptr);
  EXPECT_TRUE(SUCCEEDED(again->Logout(3)));
  EXPECT_TRUE(SUCCEEDED(engine->Logout(4)));
  // Logged when a shortage begins, not on every retry.
  EXPECT_EQ(CountJournal("log component server: accepting a connection failed"), 1u);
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
