// The engine program beside clients that overreach and engines that die: what one connection may hold is
// bounded, one connection's end undoes only its own registrations, a killed engine's surfaces are cleared by the
// next, and cheap getters are answered while the main thread is busy.
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <cstdlib>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "core/data_directory.h"
#include "core/device_caps_file.h"
#include "core/text_convert.h"
#include "interfaces/engine_server.h"
#include "platform/com/create_instance.h"
#include "platform/com/registration.h"
#include "platform/com/class_objects.h"
#include "platform/com/frame.h"
#include "platform/com/guid.h"
#include "platform/com/server_connection.h"
#include "platform/com/unix_socket.h"
#include "platform/bstr.h"
#include "platform/process.h"
#include "platform/surface.h"
#include "platform/window.h"
#include "tests/engine_server/client_window.h"
#include "tests/engine_server/engine_binding.h"
#include "tests/engine_server/engine_driver.h"
#include "tests/engine_server/engine_program.h"
#include "tests/engine_server/main_thread_hold.h"
#include "tests/engine_server/server_test_env.h"
#include "tests/engine_server/surfaces.h"
#include "tests/net/drip_server.h"
#include "tests/support/flood_size.h"
#include "tests/support/temp_dir.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace server_test;

// The names of the files in the surfaces' folder of the runtime folder.
std::set<std::string> SurfaceFiles() {
  std::set<std::string> names;
  std::error_code error;
  const std::filesystem::path folder = std::filesystem::path(platform::WindowSurfacePath(1)).parent_path();
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

void PutU32(std::vector<uint8_t>& bytes, uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) bytes.push_back(static_cast<uint8_t>(value >> shift));
}

// A peer of the engine's class socket that speaks the frames by hand: u32 length (kind, call id and body), u8
// kind, u32 call id, body.
class RawPeer {
 public:
  RawPeer() {
    if (platform::com_socket::Connect(platform::ClassSocketPath(CLSID_JEXEngineServer), m_fd) !=
        platform::com_socket::ConnectResult::Connected) {
      m_fd = -1;
    }
  }
  ~RawPeer() { platform::com_socket::Close(m_fd); }
  bool Connected() const { return m_fd >= 0; }
  // Sends Create for the engine's interface and reads the answer: true for S_OK.
  bool Create() { return CreateAnswer() == 0; }
  // The same: the HRESULT the server answered, or 1 when it closed the connection unanswered. The Create may not
  // get there when the server refused at once; its answer is read all the same.
  uint32_t CreateAnswer() {
    std::vector<uint8_t> frame;
    PutU32(frame, 5 + 16);
    frame.push_back(1);
    PutU32(frame, 0);
    uint8_t iid[16];
    platform::GuidToBytes(IID_IJEXEngineServer, iid);
    frame.insert(frame.end(), iid, iid + 16);
    Send(frame);
    uint8_t kind = 0;
    uint32_t head = 0;
    return Read(&kind, &head) && kind == 2 ? head : 1;
  }
  bool Send(const std::vector<uint8_t>& bytes) {
    return platform::com_socket::SendAll(m_fd, bytes.data(), bytes.size());
  }
  // Reads the next frame: its kind, and the first four bytes of its body (a reply's HRESULT) when it has them.
  bool Read(uint8_t* kind, uint32_t* head) {
    uint8_t length[4];
    if (!ReadAll(length, 4)) return false;
    const uint32_t size = length[0] | length[1] << 8 | length[2] << 16 | static_cast<uint32_t>(length[3]) << 24;
    if (size < 5 || size > platform::kMaxFrameLength) return false;
    std::vector<uint8_t> rest(size);
    if (!ReadAll(rest.data(), size)) return false;
    *kind = rest[0];
    *head = size >= 9 ? rest[5] | rest[6] << 8 | rest[7] << 16 | static_cast<uint32_t>(rest[8]) << 24 : 0;
    return true;
  }
  // Ends the connection for both sides; a send waiting in another thread fails.
  void Shutdown() { platform::com_socket::Shutdown(m_fd); }
  // Whether the engine has closed the connection, whatever is left unread of it.
  bool EndedByEngine() const {
    pollfd entry{m_fd, POLLRDHUP, 0};
    return poll(&entry, 1, 0) == 1 && (entry.revents & (POLLRDHUP | POLLHUP)) != 0;
  }
  // Whether the engine has read everything sent to it.
  bool AllTaken() const {
    int unread = 0;
    return ioctl(m_fd, SIOCOUTQ, &unread) == 0 && unread == 0;
  }
  // Bytes the engine has sent that wait in the socket to be read.
  size_t Arrived() const {
    int arrived = 0;
    return ioctl(m_fd, FIONREAD, &arrived) == 0 ? static_cast<size_t>(arrived) : 0;
  }

 private:
  bool ReadAll(uint8_t* into, size_t size) {
    for (size_t got = 0; got < size;) {
      // A frame that never comes fails the read after a minute instead of holding the test to its time-out.
      pollfd entry{m_fd, POLLIN, 0};
      if (poll(&entry, 1, 60000) != 1) return false;
      const int64_t n = platform::com_socket::Receive(m_fd, into + got, size - got);
      if (n <= 0) return false;
      got += static_cast<size_t>(n);
    }
    return true;
  }

  int m_fd = -1;
};

// A Call frame of the largest length, for a method the interface does not have (answered DISP_E_MEMBERNOTFOUND on
// the main thread); `withLastByte` false leaves its last byte off.
std::vector<uint8_t> LargestCall(bool withLastByte) {
  std::vector<uint8_t> frame;
  PutU32(frame, platform::kMaxFrameLength);
  frame.push_back(3);
  PutU32(frame, 1);
  PutU32(frame, 0x7FFF0000);
  frame.resize(4 + platform::kMaxFrameLength - (withLastByte ? 0 : 1), 0);
  return frame;
}

class EngineBounds : public server_test::OneEngineTest {
 protected:
  void SetUp() override {
    // A freed block must be given back for reuse at once: the sanitizer's quarantine would look like growth.
    StartEngine("detect_leaks=1:quarantine_size_mb=0:thread_local_quarantine_size_kb=0");
  }
  void TearDown() override {
    RestoreDescriptorLimit();
    const int code = EndEngine();
    if (code == server_test::kNeverEnded) return;
    EXPECT_EQ(code, 0) << "the engine ends cleanly (its leak check at the end included)";
  }

  // Lowers the engine's soft limit of open descriptors; it is put back by RestoreDescriptorLimit or at the end.
  void LowerDescriptorLimit(rlim_t soft) {
    ASSERT_EQ(prlimit(m_pid, RLIMIT_NOFILE, nullptr, &m_limit), 0);
    ASSERT_LE(soft, m_limit.rlim_max);
    rlimit low = m_limit;
    low.rlim_cur = soft;
    ASSERT_EQ(prlimit(m_pid, RLIMIT_NOFILE, &low, nullptr), 0);
    m_lowered = true;
  }
  void RestoreDescriptorLimit() {
    if (m_lowered) {
      EXPECT_EQ(prlimit(m_pid, RLIMIT_NOFILE, &m_limit, nullptr), 0);
    }
    m_lowered = false;
  }
  // The engine still answers; its limit put back, its log once it has told of a connection given up (20 s at most).
  std::string LogOnceAConnectionWasGivenUp() {
    uint32_t fps = 0;
    EXPECT_EQ(m_engine->GetFPS(&fps), platform::S_OK);
    RestoreDescriptorLimit();
    WaitUntil([&] { return CountOf(EngineLog(), "gives up its newest connection without a window") != 0; },
              std::chrono::seconds(20));
    return EngineLog();
  }

  // Binds `count` more pages of this process, each importing base + its number + ".jex" for `window`; they are
  // added to `pages`, whose owner releases them.
  void BindImportingPages(size_t count, const std::string& base, platform::HWND window,
                          std::vector<IJEXEngineServer*>& pages) {
    for (size_t i = 0; i < count; ++i) {
      IJEXEngineServer* page = server_test::TryBindEngine();
      ASSERT_NE(page, nullptr) << "page " << i;
      pages.push_back(page);
      const server_test::Text url(Utf8ToWide(base + std::to_string(i) + ".jex"));
      uint32_t external = 0;
      ASSERT_EQ(page->Import(window, static_cast<uint32_t>(i + 1), 1, url, &external), platform::S_OK);
    }
  }

 private:
  rlimit m_limit{};
  bool m_lowered = false;
};

// Connection A registers a window and goes while the engine's main thread is busy; connection B registers the
// same window before A's closing has run. A's closing undoes A's registration only: B's window stays drawn.
TEST_F(EngineBounds, AClosingConnectionLeavesAnotherConnectionsRegistration) {
  ClientWindow shared;
  IJEXEngineServer* a = server_test::TryBindEngine();
  IJEXEngineServer* b = server_test::TryBindEngine();
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  ASSERT_EQ(a->RegisterWindow(shared.Handle(), 160, 90, 0), platform::S_OK);
  ASSERT_NE(DrawnSurface(160, 90), 0u);
  platform::HRESULT registered = platform::E_FAIL;
  std::thread second;
  {
    MainThreadHold hold(m_engine);
    ASSERT_TRUE(hold.Held());
    second = std::thread([&] { registered = b->RegisterWindow(shared.Handle(), 200, 120, 0); });
    // Time for B's call to come in before A goes; the hold lasts however long either takes.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    a->Release();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(hold.Held());
  }
  second.join();
  ASSERT_EQ(registered, platform::S_OK);
  uint32_t fps = 0;
  EXPECT_EQ(b->GetFPS(&fps), platform::S_OK);  // a round trip: A's closing, queued before it, has run
  EXPECT_NE(DrawnSurface(200, 120), 0u);
  EXPECT_TRUE(WaitUntil([] { return server_test::SurfacesOfSize(160, 90).empty(); }));
  const platform::HWND kept = DrawnSurface(200, 120);
  ASSERT_NE(kept, 0u);
  const uint64_t frame = server_test::NewestFrame(kept);
  EXPECT_TRUE(WaitUntil([&] { return server_test::NewestFrame(kept) > frame; }, std::chrono::seconds(10)));
  EXPECT_EQ(b->UnregisterWindow(shared.Handle()), platform::S_OK);
  b->Release();
}

// Eight engines are killed in turn while two clients each show a window in them; each leaves its surfaces (and the
// last a download's staging file). The next engine removes them as it starts, and leaves alone the surface of a
// process that lives (this test's).
TEST_F(EngineBounds, SurfacesOfKilledEnginesAreRemovedByTheNextEngine) {
  IJEXEngineServer* engine = std::exchange(m_engine, nullptr);
  platform::ProcessId pid = std::exchange(m_pid, 0);
  std::set<platform::HWND> dead;
  for (int round = 0; round < 8; ++round) {
    if (round > 0) {
      engine = server_test::TryBindEngine();
      ASSERT_NE(engine, nullptr);
      const std::vector<platform::ProcessId> started = platform::TakeStartedServers();
      ASSERT_EQ(started.size(), 1u);
      pid = started[0];
    }
    ClientWindow first, second;
    IJEXEngineServer* other = server_test::TryBindEngine();
    ASSERT_NE(other, nullptr);
    const std::set<platform::HWND> earlier = server_test::SurfacesOfSize(160, 90);
    ASSERT_EQ(engine->RegisterWindow(first.Handle(), 160, 90, 0), platform::S_OK);
    ASSERT_EQ(other->RegisterWindow(second.Handle(), 160, 90, 0), platform::S_OK);
    std::set<platform::HWND> drawn;
    ASSERT_TRUE(WaitUntil([&] {
      drawn.clear();
      for (platform::HWND hwnd : server_test::SurfacesOfSize(160, 90)) {
        if (earlier.count(hwnd) == 0) drawn.insert(hwnd);
      }
      return drawn.size() == 2;
    })) << "round " << round;
    platform::KillProcess(pid);
    int code = 0;
    platform::WaitProcess(pid, 10000, &code);
    engine->Release();
    other->Release();
    // The killed engine's surfaces stay behind it.
    for (platform::HWND hwnd : drawn) ASSERT_TRUE(std::filesystem::exists(platform::WindowSurfacePath(hwnd)));
    dead.insert(drawn.begin(), drawn.end());
  }
  // A download of the last killed engine was being staged; a file of a name like it but not a staging name is
  // left alone.
  const std::string data = InitDataDirectory();
  const std::string staged = data + ".lane" + std::to_string(pid) + "-1.scene.jex";
  const std::string notStaged = data + ".lane" + std::to_string(pid) + "-scene.jex";
  ASSERT_TRUE(pomly_test::WriteFileBytes(staged, "JEXV"));
  ASSERT_TRUE(pomly_test::WriteFileBytes(notStaged, "JEXV"));
  // A window of this process with a surface of its own, which no engine may take away.
  ClientWindow ours;
  const uint32_t pixel = 0xFF336699;
  ASSERT_TRUE(platform::PresentWindowSurface(ours.Handle(), &pixel, 1, 1, 4));
  const std::set<std::string> before = SurfaceFiles();
  std::printf("figure: %zu surface files after eight killed engines\n", before.size());
  ASSERT_EQ(dead.size(), 16u);

  ASSERT_NO_FATAL_FAILURE(BindStartedEngine());
  ClientWindow live;
  ASSERT_EQ(m_engine->RegisterWindow(live.Handle(), 200, 120, 0), platform::S_OK);
  ASSERT_NE(DrawnSurface(200, 120), 0u);
  const std::set<std::string> after = SurfaceFiles();
  std::set<std::string> kept;
  for (const std::string& name : before) {
    // A temporary a killed engine was writing is kept while it is young enough to be a live writer's; a later
    // clean-up takes it.
    const bool temporary = name.size() > 4 && name.compare(name.size() - 4, 4, ".new") == 0;
    if (after.count(name) != 0 && !temporary) kept.insert(name);
  }
  EXPECT_EQ(kept, std::set<std::string>{std::to_string(ours.Handle())});
  for (platform::HWND hwnd : dead) EXPECT_FALSE(std::filesystem::exists(platform::WindowSurfacePath(hwnd))) << hwnd;
  EXPECT_EQ(server_test::SurfacesOfSize(200, 120).size(), 1u);
  EXPECT_FALSE(std::filesystem::exists(staged));
  EXPECT_TRUE(std::filesystem::exists(notStaged));
  std::filesystem::remove(notStaged);
  EXPECT_EQ(m_engine->UnregisterWindow(live.Handle()), platform::S_OK);
}

// Another client process registers handles that are not its own windows (the next ones this process will give,
// and one never given), then its own window more often than a connection may, and queues more commands than a
// client may. The handles are refused, so this process's next window is its own to register; the bindings and
// commands past the bounds are refused with one log line per burst; this process's client goes on being served
// and the engine's resident memory stays within a bound.
TEST_F(EngineBounds, AClientGetsOnlyItsOwnWindowsAndNoMoreThanItsBounds) {
  ClientWindow live;
  ASSERT_EQ(m_engine->RegisterWindow(live.Handle(), 160, 90, 0), platform::S_OK);
  const platform::HWND drawn = DrawnSurface(160, 90);
  ASSERT_NE(drawn, 0u);
  const uint64_t residentBefore = server_test::ResidentKiB(m_pid);

  std::vector<std::string> lines;
  const platform::HWND next = live.Handle() + 1;
  for (platform::HWND h = next; h < next + 4; ++h) lines.push_back("RegisterHandle " + std::to_string(h) + " 64 48");
  lines.push_back("RegisterHandle 2147483392 64 48");
  lines.push_back("RegisterHandle " + std::to_string(live.Handle()) + " 64 48");
  const size_t registers = platform::kMaxBindingsPerConnection + 8;
  for (size_t i = 0; i < registers; ++i) lines.push_back("Register 64 48");
  lines.push_back("Wait 1 120");
  const size_t commands = 1200;
  for (size_t i = 0; i < commands; ++i) lines.push_back("SetVariable 1 9 9 n" + std::to_string(i) + " v");
  Driver driver(lines);
  const std::vector<std::string> results = driver.Results(lines.size());
  ASSERT_EQ(results.size(), lines.size());
  for (size_t i = 0; i < 6; ++i) EXPECT_EQ(results[i], "RegisterHandle 0x80070005") << lines[i];
  for (size_t i = 0; i < registers; ++i) {
    EXPECT_EQ(results[6 + i], i < platform::kMaxBindingsPerConnection ? "Register 0x00000000"
                                                                             : "Register 0x8007000E")
        << "registration " << i;
  }
  const uint64_t residentAfter = server_test::ResidentKiB(m_pid);
  std::printf("figure: engine resident %llu MiB before the client, %llu MiB with its windows and commands\n",
              static_cast<unsigned long long>(residentBefore / 1024),
              static_cast<unsigned long long>(residentAfter / 1024));
  EXPECT_LT(residentAfter, residentBefore + 256 * 1024);
  const std::string log = EngineLog();
  EXPECT_EQ(CountOf(log, "the most one connection may queue"), 1u) << log;

  // This process's client is served meanwhile: its calls are answered, its window drawn.
  uint32_t fps = 0;
  EXPECT_EQ(m_engine->GetFPS(&fps), platform::S_OK);
  const uint64_t frame = server_test::NewestFrame(drawn);
  EXPECT_TRUE(WaitUntil([&] { return server_test::NewestFrame(drawn) > frame; }, std::chrono::seconds(10)));
  // Its next window is one of the handles the other client tried: it is registered and drawn.
  ClientWindow later;
  EXPECT_GE(later.Handle(), next);
  EXPECT_LT(later.Handle(), next + 4);
  EXPECT_EQ(m_engine->RegisterWindow(later.Handle(), 200, 120, 0), platform::S_OK);
  EXPECT_NE(DrawnSurface(200, 120), 0u);
  EXPECT_EQ(m_engine->UnregisterWindow(later.Handle()), platform::S_OK);
  EXPECT_EQ(m_engine->UnregisterWindow(live.Handle()), platform::S_OK);
}

// Connections that never send their Create frame are dropped after a few seconds; a client that comes meanwhile
// binds at once and is drawn.
TEST_F(EngineBounds, ConnectionsThatNeverCreateAreDroppedAndAClientBindsMeanwhile) {
  constexpr size_t kSilent = 256;
  if (pomly_test::RaiseDescriptorLimitForFlood() < kSilent) GTEST_SKIP() << "too few descriptors";
  std::vector<std::unique_ptr<RawPeer>> silent;
  for (size_t i = 0; i < kSilent; ++i) {
    silent.push_back(std::make_unique<RawPeer>());
    ASSERT_TRUE(silent.back()->Connected());
  }
  const auto start = Clock::now();
  IJEXEngineServer* client = server_test::TryBindEngine();
  ASSERT_NE(client, nullptr);
  std::printf("figure: a client bound %.2f s after %zu silent connections\n",
              std::chrono::duration<double>(Clock::now() - start).count(), silent.size());
  ClientWindow window;
  EXPECT_EQ(client->RegisterWindow(window.Handle(), 160, 90, 0), platform::S_OK);
  EXPECT_NE(DrawnSurface(160, 90), 0u);
  for (const auto& peer : silent) {
    uint8_t kind = 0;
    uint32_t head = 0;
    EXPECT_FALSE(peer->Read(&kind, &head));  // ends when the engine drops it
  }
  EXPECT_EQ(client->UnregisterWindow(window.Handle()), platform::S_OK);
  client->Release();
}

// While the main thread is held, peers each send a whole call of the largest frame, and a few others all but the
// last byte of one: twice the bound in whole frames. What the engine buffers for them together stays within its
// bound (64 MiB of frames, partial ones and whole ones until their call has run): once the bound is reached its
// resident memory has grown by less than 160 MiB, with one log line. The peers past the bound wait rather than being
// dropped, but for those that leave their frame unfinished: once the main thread is free every whole call is
// answered, and the client is served.
TEST_F(EngineBounds, FramesWaitingForTheMainThreadStayWithinTheBufferBound) {
  ClientWindow window;
  ASSERT_EQ(m_engine->RegisterWindow(window.Handle(), 160, 90, 0), platform::S_OK);
  const platform::HWND drawn = DrawnSurface(160, 90);
  ASSERT_NE(drawn, 0u);
  const size_t unfinished = 4;  // the first ones
  const size_t count = unfinished + 2 * (platform::kMaxBufferedBytes / platform::kMaxFrameLength);
  std::vector<std::unique_ptr<RawPeer>> peers;
  for (size_t i = 0; i < count; ++i) {
    peers.push_back(std::make_unique<RawPeer>());
    ASSERT_TRUE(peers.back()->Connected());
    ASSERT_TRUE(peers.back()->Create()) << "peer " << i;
  }
  const std::vector<uint8_t> whole = LargestCall(true);
  const std::vector<uint8_t> partial = LargestCall(false);
  std::vector<uint32_t> answers(count, 0);
  std::vector<char> closed(count, 0);
  std::atomic<size_t> sent{0};
  std::vector<std::thread> senders;
  uint64_t before = 0, after = 0;
  bool bounded = false, heldThroughout = false;
  double heldSeconds = 0.0;
  size_t sentWhileHeld = 0;
  {
    MainThreadHold hold(m_engine);
    ASSERT_TRUE(hold.Held());
    const auto heldSince = Clock::now();
    before = server_test::ResidentKiB(m_pid);
    for (size_t i = 0; i < count; ++i) {
      senders.emplace_back([&, i] {
        uint8_t kind = 0;
        uint32_t head = 0;
        const bool sentAll = peers[i]->Send(i < unfinished ? partial : whole);
        ++sent;
        if (!sentAll || !peers[i]->Read(&kind, &head)) {
          closed[i] = 1;
        } else if (kind == 4) {
          answers[i] = head;
        }
      });
    }
    // The bound is reached once its room is given out (its line is logged) and the frames that have it are in: at
    // least all but one of those that fill it, as the connections' first small reads count against it too. Without
    // a bound every frame would go in.
    const size_t framesInBound = platform::kMaxBufferedBytes / platform::kMaxFrameLength;
    bounded = WaitUntil([&] {
      return sent.load() == count ||
             (sent.load() + 1 >= framesInBound && CountOf(EngineLog(), "waits until calls have run") != 0);
    }, std::chrono::seconds(120));
    after = server_test::ResidentKiB(m_pid);
    sentWhileHeld = sent.load();
    heldThroughout = hold.Held();
    heldSeconds = std::chrono::duration<double>(Clock::now() - heldSince).count();
    hold.Release();
    EXPECT_EQ(hold.Result(), platform::S_OK);
  }
  for (std::thread& sender : senders) sender.join();
  std::printf("figure: engine resident %llu MiB before, %llu MiB with %zu peers' frames of the largest length "
              "(%zu of them in); the main thread held %.1f s\n",
              static_cast<unsigned long long>(before / 1024), static_cast<unsigned long long>(after / 1024), count,
              sentWhileHeld, heldSeconds);
  EXPECT_TRUE(bounded);
  EXPECT_TRUE(heldThroughout) << "the main thread was not held meanwhile: the check shows nothing";
  EXPECT_LT(after, before + 160 * 1024);
  for (size_t i = 0; i < count; ++i) {
    if (i < unfinished) {
      EXPECT_TRUE(closed[i]) << "peer " << i << " left its frame unfinished";
    } else {
      EXPECT_EQ(answers[i], 0x80020003u) << "peer " << i;
    }
  }
  const std::string log = EngineLog();
  // One line when the bound is reached, again only after it was half free.
  EXPECT_GE(CountOf(log, "waits until calls have run"), 1u) << log;
  EXPECT_LE(CountOf(log, "waits until calls have run"), 4u) << log;
  uint32_t fps = 0;
  EXPECT_EQ(m_engine->GetFPS(&fps), platform::S_OK);
  const uint64_t frame = server_test::NewestFrame(drawn);
  EXPECT_TRUE(WaitUntil([&] { return server_test::NewestFrame(drawn) > frame; }, std::chrono::seconds(10)));
  EXPECT_EQ(m_engine->UnregisterWindow(window.Handle()), platform::S_OK);
}

// One process holds 4,096 idle connections, each after its Create: a client of another process binds and is drawn
// while they are all still held, and none of them was given up for it. The engine's resident memory per idle
// connection is printed.
TEST_F(EngineBounds, FourThousandIdleConnectionsOfOneProcessLeaveRoomForAnother) {
  constexpr size_t kIdle = 4096;
  // This process holds a descriptor per connection; the engine two, beside its own files.
  if (platform::RaiseOpenFileLimit() < kIdle + 256) GTEST_SKIP() << "too few descriptors for the test";
  rlimit engineLimit{};
  ASSERT_EQ(prlimit(m_pid, RLIMIT_NOFILE, nullptr, &engineLimit), 0);
  if (engineLimit.rlim_cur < 2 * kIdle + 1024) GTEST_SKIP() << "too few descriptors for the engine";
  const uint64_t residentBefore = server_test::ResidentKiB(m_pid);
  std::vector<std::unique_ptr<RawPeer>> idle;
  for (size_t i = 0; i < kIdle; ++i) {
    idle.push_back(std::make_unique<RawPeer>());
    ASSERT_TRUE(idle.back()->Create()) << "connection " << i;
  }
  const uint64_t residentIdle = server_test::ResidentKiB(m_pid);
  const auto start = Clock::now();
  Driver driver({"Register 64 48"});
  EXPECT_EQ(driver.Results(1), std::vector<std::string>{"Register 0x00000000"});
  EXPECT_NE(DrawnSurface(64, 48), 0u);
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  std::printf("figure: %zu idle connections of one process; a client of another bound and was drawn in %.2f s; "
              "engine resident %llu MiB before them, %llu MiB with them (%.1f KiB each)\n",
              idle.size(), seconds, static_cast<unsigned long long>(residentBefore / 1024),
              static_cast<unsigned long long>(residentIdle / 1024),
              static_cast<double>(residentIdle - std::min(residentIdle, residentBefore)) / kIdle);
  // Every idle connection is still served: its first call is answered.
  std::vector<uint8_t> call;
  PutU32(call, 5 + 4);
  call.push_back(3);
  PutU32(call, 1);
  PutU32(call, 0x7FFF0000);  // a method the interface does not have, answered on the main thread
  for (size_t i = 0; i < idle.size(); i += 512) {
    uint8_t kind = 0;
    uint32_t head = 0;
    ASSERT_TRUE(idle[i]->Send(call));
    ASSERT_TRUE(idle[i]->Read(&kind, &head)) << "connection " << i;
    EXPECT_EQ(head, 0x80020003u);
  }
  EXPECT_EQ(CountOf(EngineLog(), "gives up its newest connection"), 0u);
}

// With the engine's descriptor limit lowered to room for 16 connections, this process holds them all: its next
// connection is refused with an answer (E_OUTOFMEMORY as the reply to its Create, not a closed socket), while a
// client of another process gets in, this process giving up its newest connection for it; that client binds and
// is drawn, and this process's first client is served on.
TEST_F(EngineBounds, AFullEngineRefusesTheBiggestHolderWithAnAnswerAndLetsAnotherProcessIn) {
  constexpr rlim_t kConnections = 16;
  // A window first: the engine's log is open from then on.
  ClientWindow window;
  ASSERT_EQ(m_engine->RegisterWindow(window.Handle(), 160, 90, 0), platform::S_OK);
  // The engine keeps 512 for its own files; a connection takes its descriptors and its first window's.
  ASSERT_NO_FATAL_FAILURE(LowerDescriptorLimit(platform::kDescriptorsBesideConnections +
                                               platform::kDescriptorsPerNewConnection * kConnections));
  std::vector<std::unique_ptr<RawPeer>> peers;
  for (rlim_t i = 1; i < kConnections; ++i) {  // this process's client holds one
    peers.push_back(std::make_unique<RawPeer>());
    ASSERT_TRUE(peers.back()->Create()) << "connection " << i;
  }
  for (int i = 0; i < 3; ++i) {
    RawPeer refused;
    EXPECT_EQ(refused.CreateAnswer(), static_cast<uint32_t>(platform::E_OUTOFMEMORY));
  }
  Driver driver({"Register 64 48"});
  EXPECT_EQ(driver.Results(1), std::vector<std::string>{"Register 0x00000000"});
  EXPECT_NE(DrawnSurface(64, 48), 0u);
  // The newest connection of this process was given up: the engine told it why (a Reply to no call with
  // E_OUTOFMEMORY) and closed it.
  uint8_t kind = 0;
  uint32_t head = 0;
  ASSERT_TRUE(peers.back()->Read(&kind, &head));
  EXPECT_EQ(kind, 4);
  EXPECT_EQ(head, static_cast<uint32_t>(platform::E_OUTOFMEMORY));
  EXPECT_FALSE(peers.back()->Read(&kind, &head));
  const std::string log = LogOnceAConnectionWasGivenUp();
  EXPECT_EQ(CountOf(log, "the new ones' process holds the most of them or none of the others' may be given up; "
                    "refusing new ones"), 1u) << log;
  EXPECT_EQ(CountOf(log, "gives up its newest connection without a window"), 1u) << log;
  EXPECT_EQ(m_engine->UnregisterWindow(window.Handle()), platform::S_OK);
}

// A full engine of 96 connections, with this process keeping its newest ones in calls (its first client's holding
// the main thread, 72 more waiting behind it): a client of another process gets in in place of this process's newest
// connection with no call in flight, none in a call being asked, and every call in flight is answered once the main
// thread goes on.
TEST_F(EngineBounds, AFullEngineGivesUpTheBiggestHoldersNewestIdleConnectionPastThoseInACall) {
  constexpr rlim_t kConnections = 96;
  constexpr size_t kBusy = 72;
  ClientWindow window;
  ASSERT_EQ(m_engine->RegisterWindow(window.Handle(), 160, 90, 0), platform::S_OK);
  ASSERT_NO_FATAL_FAILURE(LowerDescriptorLimit(platform::kDescriptorsBesideConnections +
                                               platform::kDescriptorsPerNewConnection * kConnections));
  std::vector<std::unique_ptr<RawPeer>> peers;
  for (rlim_t i = 1; i < kConnections; ++i) {
    peers.push_back(std::make_unique<RawPeer>());
    ASSERT_TRUE(peers.back()->Create()) << "connection " << i;
  }
  std::vector<uint8_t> call;
  PutU32(call, 5 + 4);
  call.push_back(3);
  PutU32(call, 1);
  PutU32(call, 0x7FFF0000);  // a method the interface does not have, answered on the main thread
  {
    MainThreadHold hold(m_engine);
    ASSERT_TRUE(hold.Held());
    for (size_t i = peers.size() - kBusy; i < peers.size(); ++i) ASSERT_TRUE(peers[i]->Send(call));
    EXPECT_TRUE(WaitUntil([&] {
      return std::all_of(peers.end() - kBusy, peers.end(), [](const auto& peer) { return peer->AllTaken(); });
    }));
    Driver driver({"Register 64 48"});
    // The newest idle connection is told why it is given up, and closed.
    RawPeer& givenUp = *peers[peers.size() - kBusy - 1];
    ASSERT_TRUE(WaitUntil([&] { return givenUp.Arrived() != 0 || givenUp.EndedByEngine(); }));
    uint8_t kind = 0;
    uint32_t head = 0;
    ASSERT_TRUE(givenUp.Read(&kind, &head));
    EXPECT_EQ(kind, 4);
    EXPECT_EQ(head, static_cast<uint32_t>(platform::E_OUTOFMEMORY));
    EXPECT_FALSE(givenUp.Read(&kind, &head));
    hold.Release();
    EXPECT_EQ(driver.Results(1), std::vector<std::string>{"Register 0x00000000"});
    EXPECT_NE(DrawnSurface(64, 48), 0u);
  }
  for (size_t i = peers.size() - kBusy; i < peers.size(); ++i) {
    uint8_t kind = 0;
    uint32_t head = 0;
    ASSERT_TRUE(peers[i]->Read(&kind, &head)) << "connection " << i;
    EXPECT_EQ(kind, 4);
    EXPECT_EQ(head, 0x80020003u) << "connection " << i;  // DISP_E_MEMBERNOTFOUND: its call ran
  }
  RestoreDescriptorLimit();
  WaitUntil([&] { return CountOf(EngineLog(), "gives up its newest connection without a window") != 0; },
            std::chrono::seconds(20));
  const std::string log = EngineLog();
  EXPECT_EQ(CountOf(log, "refusing new ones"), 0u) << log;
  EXPECT_EQ(CountOf(log, "gives up its newest connection without a window"), 1u) << log;
  EXPECT_EQ(m_engine->UnregisterWindow(window.Handle()), platform::S_OK);
}

// With the engine's descriptor limit lowered to room for 32 connections, this process opens them all and registers
// a window on each: it shows windows on three quarters of them, its further registrations refused with their answer
// (E_OUTOFMEMORY to RegisterWindow, the connection kept), and its next connection is refused with an answer. A client
// of another process still gets in, in place of this process's newest connection without a window, and binds and is
// drawn; this process's windows stay drawn and its first client is served on.
TEST_F(EngineBounds, OneProcessShowingAWindowOnEveryConnectionLeavesRoomForAnother) {
  constexpr rlim_t kConnections = 32;
  constexpr size_t kShown = kConnections / 4 * 3;
  ASSERT_NO_FATAL_FAILURE(LowerDescriptorLimit(platform::kDescriptorsBesideConnections +
                                               platform::kDescriptorsPerNewConnection * kConnections));
  std::vector<IJEXEngineServer*> clients{m_engine};
  struct Release {
    std::vector<IJEXEngineServer*>& clients;
    ~Release() {
      for (size_t i = 1; i < clients.size(); ++i) clients[i]->Release();
    }
  } release{clients};
  for (rlim_t i = 1; i < kConnections; ++i) {
    IJEXEngineServer* client = server_test::TryBindEngine();
    ASSERT_NE(client, nullptr) << "connection " << i;
    clients.push_back(client);
  }
  std::vector<std::unique_ptr<ClientWindow>> windows;
  std::vector<platform::HRESULT> registered;
  for (IJEXEngineServer* client : clients) {
    windows.push_back(std::make_unique<ClientWindow>());
    registered.push_back(client->RegisterWindow(windows.back()->Handle(), 16, 12, 0));
  }
  std::vector<platform::HRESULT> expected(kShown, platform::S_OK);
  expected.resize(kConnections, platform::E_OUTOFMEMORY);
  EXPECT_EQ(registered, expected);
  {
    RawPeer refused;
    EXPECT_EQ(refused.CreateAnswer(), static_cast<uint32_t>(platform::E_OUTOFMEMORY));
  }
  const auto start = Clock::now();
  Driver driver({"Register 64 48"});
  EXPECT_EQ(driver.Results(1), std::vector<std::string>{"Register 0x00000000"});
  EXPECT_NE(DrawnSurface(64, 48), 0u);
  std::printf("figure: %zu windows of one process on %llu connections; a client of another bound and was drawn in "
              "%.2f s\n",
              static_cast<size_t>(std::count(registered.begin(), registered.end(), platform::S_OK)),
              static_cast<unsigned long long>(kConnections),
              std::chrono::duration<double>(Clock::now() - start).count());
  // The process's pages take their first frames in turn, one process's share of the frames among them.
  WaitUntil([&] { return server_test::SurfacesOfSize(16, 12).size() == kShown; }, std::chrono::seconds(60));
  EXPECT_EQ(server_test::SurfacesOfSize(16, 12).size(), kShown);
  const std::string log = LogOnceAConnectionWasGivenUp();
  EXPECT_EQ(CountOf(log, "connections its descriptors leave room for show one"), 1u) << log;
  EXPECT_EQ(CountOf(log, "gives up its newest connection without a window"), 1u) << log;
  for (size_t i = 0; i < kShown; ++i) EXPECT_EQ(clients[i]->UnregisterWindow(windows[i]->Handle()), platform::S_OK);
}

// `count` calls of GetViewportLeft for window 0, one after another without waiting for their replies: a method
// answered on the connection's own thread as the calls arrive, each with a reply of its own.
std::vector<uint8_t> ViewportCalls(size_t count) {
  std::vector<uint8_t> calls;
  calls.reserve(count * 21);
  for (size_t i = 0; i < count; ++i) {
    PutU32(calls, 5 + 12);
    calls.push_back(3);
    PutU32(calls, 1);
    PutU32(calls, 1109);
    PutU32(calls, 0);
    PutU32(calls, 0);
  }
  return calls;
}

// Peers that call and never read their replies: one that the engine answers with 3 MiB of replies (as the engine
// counts them: 56 bytes each), then 80 that it answers with 2 MiB each, 163 MiB in all, each peer's calls all read
// by the engine before the next peer's. What the engine keeps waiting to be sent stays within its bound (64 MiB
// past a floor of 16 KiB each): the peer holding the most is given up first, and as the bound is passed again the
// next holding the most, no more than that takes, with one log line; the engine grows by less than the replies it
// was asked to hold (which it kept whole without the bound). A client of another process is served while the
// peers hold on.
TEST_F(EngineBounds, RepliesPeersNeverReadStayWithinTheBoundAndTheBiggestGoesFirst) {
  constexpr size_t kReplyBytes = 18;  // length, kind, call id, HRESULT, the value given and its mark
  constexpr size_t kReplyCost = 56;
  constexpr size_t kBigBytes = 3u << 20;
  constexpr size_t kSmallPeers = 80;
  constexpr size_t kSmallBytes = 2u << 20;
  constexpr size_t kSmallCalls = kSmallBytes / kReplyCost;
  ClientWindow window;
  ASSERT_EQ(m_engine->RegisterWindow(window.Handle(), 160, 90, 0), platform::S_OK);
  ASSERT_NE(DrawnSurface(160, 90), 0u);
  const auto taken = [](const RawPeer& peer) {
    return WaitUntil([&] { return peer.AllTaken() || peer.EndedByEngine(); }, std::chrono::seconds(60));
  };
  const uint64_t before = server_test::ResidentKiB(m_pid);
  uint64_t largest = before;
  const auto start = Clock::now();
  RawPeer big;
  ASSERT_TRUE(big.Create());
  ASSERT_TRUE(big.Send(ViewportCalls(kBigBytes / kReplyCost)));
  ASSERT_TRUE(taken(big));
  const std::vector<uint8_t> calls = ViewportCalls(kSmallCalls);
  std::vector<std::unique_ptr<RawPeer>> small;
  for (size_t i = 0; i < kSmallPeers; ++i) {
    small.push_back(std::make_unique<RawPeer>());
    ASSERT_TRUE(small.back()->Create()) << "peer " << i;
    small.back()->Send(calls);  // cut when the peer is given up while its calls still come
    ASSERT_TRUE(taken(*small.back())) << "peer " << i;
    largest = std::max(largest, server_test::ResidentKiB(m_pid));
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  EXPECT_TRUE(WaitUntil([&] { return big.EndedByEngine(); }, std::chrono::seconds(30))) << "the biggest holder";
  // What the engine holds for the peers it keeps: their replies but those the socket holds, past their floors. A
  // peer given up ends once the engine has given it a second to take the notice.
  size_t kept = 0;
  size_t held = 0;
  const auto count = [&] {
    kept = 0;
    held = 0;
    for (const auto& peer : small) {
      if (peer->EndedByEngine()) continue;
      ++kept;
      held += (kSmallCalls - peer->Arrived() / kReplyBytes) * kReplyCost - platform::kOutboundFloorBytes;
    }
    return held <= platform::kMaxOutboundInEngine;
  };
  EXPECT_TRUE(WaitUntil(count, std::chrono::seconds(30)));
  largest = std::max(largest, server_test::ResidentKiB(m_pid));
  const size_t asked = kBigBytes + kSmallPeers * kSmallBytes;
  std::printf("figure: engine resident %llu MiB before, at most %llu MiB while 1 + %zu peers left %zu MiB of "
              "replies unread (%.1f s); %zu of the %zu smaller ones kept, holding %.1f MiB past their floors\n",
              static_cast<unsigned long long>(before / 1024), static_cast<unsigned long long>(largest / 1024),
              kSmallPeers, asked >> 20, seconds, kept, kSmallPeers, static_cast<double>(held) / (1 << 20));
  EXPECT_GT(held + 2 * kSmallBytes, platform::kMaxOutboundInEngine) << "no more given up than the bound takes";
  // Within the bound, and the allocator's and the sanitizer's own (more than the count for small blocks).
  EXPECT_LT((largest - before) << 10, asked);
  // The first given up was the biggest holder: more than any of the others held.
  const std::string log = EngineLog();
  const std::string line = "the connection holding the most is given up (";
  ASSERT_EQ(CountOf(log, line), 1u) << log;
  const size_t firstKiB = std::strtoull(log.c_str() + log.find(line) + line.size(), nullptr, 10);
  EXPECT_GT(firstKiB, kSmallBytes >> 10) << log;

  Driver other({"Register 64 48", "GetFPS"});
  EXPECT_EQ(other.Results(2), (std::vector<std::string>{"Register 0x00000000", "GetFPS 0x00000000"}));
  EXPECT_NE(DrawnSurface(64, 48), 0u);
  uint32_t fps = 0;
  EXPECT_EQ(m_engine->GetFPS(&fps), platform::S_OK);
  EXPECT_EQ(m_engine->UnregisterWindow(window.Handle()), platform::S_OK);
}

// Descriptors the process holds now.
size_t OpenDescriptors(platform::ProcessId pid) {
  std::error_code error;
  const std::filesystem::directory_iterator listing("/proc/" + std::to_string(pid) + "/fd", error);
  return error ? 0 : static_cast<size_t>(std::distance(listing, std::filesystem::directory_iterator()));
}

// With the engine's descriptor limit lowered to a little room past what it keeps for its own files, its connections
// and windows together stay within it: a window costs the engine no more descriptors than it counts (printed); past
// the room a new connection is refused with an answer (E_OUTOFMEMORY to its Create, not a closed socket) and so is
// a client's next window (E_OUTOFMEMORY to its RegisterWindow), while the engine's descriptors stay below its limit.
// The engine is the same process throughout and serves on, and a connection given back makes room for a window.
TEST_F(EngineBounds, AnEngineNearItsDescriptorLimitRefusesConnectionsAndWindowsWithAnswers) {
  ClientWindow window;
  ASSERT_EQ(m_engine->RegisterWindow(window.Handle(), 160, 90, 0), platform::S_OK);
  ASSERT_NE(DrawnSurface(160, 90), 0u);
  // What a connection and its windows cost the engine, measured: another process's client registers its window four
  // times, each registration a window of the engine's, drawn.
  const size_t openBefore = OpenDescriptors(m_pid);
  constexpr size_t kWindows = 4;
  Driver driver(std::vector<std::string>(kWindows, "Register 64 48"));
  ASSERT_EQ(driver.Results(kWindows), std::vector<std::string>(kWindows, "Register 0x00000000"));
  ASSERT_TRUE(WaitUntil([] { return server_test::SurfacesOfSize(64, 48).size() == kWindows; }));
  // The least of a few readings: the engine opens a file or a socket for a moment now and then (its log, its
  // heartbeat), which a single reading on a busy machine may catch.
  size_t openWith = OpenDescriptors(m_pid);
  for (int i = 0; i < 10; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    openWith = std::min(openWith, OpenDescriptors(m_pid));
  }
  const double perWindow =
      static_cast<double>(openWith - openBefore - platform::kDescriptorsPerConnection) / kWindows;
  std::printf("figure: the engine holds %zu descriptors with two clients and five windows; %.2f for each window of "
              "the other client\n",
              openWith, perWindow);
  // One descriptor a window of slack: on a busy machine the readings caught a few more that stayed open across half
  // a second of readings (the engine's bound below is checked against its real count, whatever this one says).
  EXPECT_LE(perWindow, static_cast<double>(platform::kDescriptorsPerWindow) + 1.0);

  const rlim_t low = platform::kDescriptorsBesideConnections + 64;
  ASSERT_GT(low, openWith + 8) << "the engine holds too many descriptors of its own for the test";
  ASSERT_NO_FATAL_FAILURE(LowerDescriptorLimit(low));
  // Connections of this process until one is refused: it is answered.
  std::vector<std::unique_ptr<RawPeer>> peers;
  uint32_t answer = 0;
  while (peers.size() < 64) {
    peers.push_back(std::make_unique<RawPeer>());
    answer = peers.back()->CreateAnswer();
    if (answer != 0) break;
  }
  EXPECT_EQ(answer, static_cast<uint32_t>(platform::E_OUTOFMEMORY)) << peers.size() << " connections";
  peers.pop_back();
  // The other client's registrations until one is refused (the room a connection takes is more than a window's).
  std::vector<std::string> results;
  for (size_t more = 1; more <= platform::kDescriptorsPerNewConnection; ++more) {
    driver.Append("Register 64 48");
    results = driver.Results(kWindows + more);
    ASSERT_EQ(results.size(), kWindows + more);
    if (results.back() != "Register 0x00000000") break;
  }
  EXPECT_EQ(results.back(), "Register 0x8007000E");
  const size_t openFull = OpenDescriptors(m_pid);
  std::printf("figure: with its limit at %llu the engine took %zu more connections and then refused; it holds %zu "
              "descriptors\n",
              static_cast<unsigned long long>(low), peers.size(), openFull);
  EXPECT_LT(openFull, low);
  // A connection given back is room for a window again; the engine is the one that was started and serves.
  const size_t refusedAt = results.size();
  peers.pop_back();
  EXPECT_TRUE(WaitUntil([&] {
    driver.Append("Register 64 48");
    results = driver.Results(results.size() + 1);
    return results.back() == "Register 0x00000000";
  }, std::chrono::seconds(20)));
  EXPECT_GT(results.size(), refusedAt);
  uint32_t fps = 0;
  EXPECT_EQ(m_engine->GetFPS(&fps), platform::S_OK);
  int code = 0;
  EXPECT_EQ(platform::WaitProcess(m_pid, 0, &code), platform::WaitResult::TimedOut);
  RestoreDescriptorLimit();
  const std::string log = EngineLog();
  EXPECT_EQ(CountOf(log, "descriptors the server has for them"), 1u) << log;
  EXPECT_EQ(m_engine->UnregisterWindow(window.Handle()), platform::S_OK);
}

// Threads of the process that serve download lanes now (with the threads they started).
size_t LaneThreads(platform::ProcessId pid) {
  std::error_code error;
  size_t count = 0;
  for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
    if (pomly_test::ReadFileBytes((task.path() / "comm").string()) == "FetchLane\n") ++count;
  }
  return count;
}

// Staging files of downloads in the data directory.
size_t StagingFiles() {
  size_t count = 0;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(InitDataDirectory(), error)) {
    if (entry.path().filename().string().rfind(".lane", 0) == 0) ++count;
  }
  return count;
}

// One process's 200 pages each import a scene from a server that never finishes its answer, with the engine's
// descriptor limit lowered to room for 208 connections: of the lanes the limit leaves room for (16) the process's
// pages take their share (12, one left to other processes), the other pages' downloads wait for a lane, and the engine stays within its limit, the same process, and serves:
// a page of another process binds and is drawn meanwhile. Once the server ends, every download ends (the waiting
// ones fail at once, the server being gone), every lane is given back and no staging file stays. Each of these
// downloads would hold more descriptors than its page's connection: with a lane each the pages would take the
// engine past its limit.
TEST_F(EngineBounds, DownloadsPastWhatTheDescriptorLimitLeavesRoomForWaitForALane) {
  constexpr rlim_t kConnections = 208;
  constexpr size_t kPages = 200;
  constexpr rlim_t kLimit = platform::kDescriptorsBesideConnections + platform::kDescriptorsPerNewConnection * kConnections;
  ASSERT_EQ(platform::DownloadBound(kLimit), platform::kDownloadsWithinReserve);
  // One process's pages hold three quarters of the lanes.
  constexpr size_t kShare = platform::kDownloadsWithinReserve * 3 / 4;
  // A download waiting for its answer holds four descriptors (its I/O context's three and its socket), its page's
  // connection two: with a lane each, the pages alone would take the engine past its limit.
  static_assert(kPages * (4 + platform::kDescriptorsPerConnection) > kLimit);
  auto server = std::make_unique<pomly_test::DripServer>(std::chrono::milliseconds(200), std::chrono::seconds(600));
  const std::string base = server->Url("/s");
  // The engine starts with the first window registered.
  ClientWindow live, unbound;
  ASSERT_EQ(m_engine->RegisterWindow(live.Handle(), 160, 90, 0), platform::S_OK);
  ASSERT_NO_FATAL_FAILURE(LowerDescriptorLimit(kLimit));
  std::vector<IJEXEngineServer*> pages;
  struct Release {
    std::vector<IJEXEngineServer*>& pages;
    ~Release() {
      for (IJEXEngineServer* page : pages) page->Release();
    }
  } release{pages};
  ASSERT_NO_FATAL_FAILURE(BindImportingPages(kPages, base, unbound.Handle(), pages));
  ASSERT_TRUE(server->WaitForTaken(kShare));
  // The rest wait: no lane more is started, however long the first ones trickle.
  std::this_thread::sleep_for(std::chrono::seconds(2));
  EXPECT_EQ(server->Taken(), kShare);
  // A lane's name look-up runs on a thread of its own, which takes the lane's name.
  EXPECT_LE(LaneThreads(m_pid), 2 * kShare);
  const size_t open = OpenDescriptors(m_pid);
  std::printf("figure: %zu pages downloading, %zu downloads taken by the server, %zu lane threads (with their name "
              "look-ups'), %zu descriptors open of %llu\n",
              kPages, server->Taken(), LaneThreads(m_pid), open, static_cast<unsigned long long>(kLimit));
  EXPECT_LT(open, kLimit);

  const auto start = Clock::now();
  Driver other({"Register 64 48"});
  EXPECT_EQ(other.Results(1), std::vector<std::string>{"Register 0x00000000"});
  EXPECT_NE(DrawnSurface(64, 48), 0u);
  std::printf("figure: a page of another process bound and was drawn in %.2f s\n",
              std::chrono::duration<double>(Clock::now() - start).count());
  uint32_t fps = 0;
  EXPECT_EQ(pages.front()->GetFPS(&fps), platform::S_OK);

  server.reset();
  EXPECT_TRUE(WaitUntil([&] { return LaneThreads(m_pid) == 0; }, std::chrono::seconds(60)))
      << LaneThreads(m_pid) << " lanes";
  EXPECT_EQ(StagingFiles(), 0u);
  int code = 0;
  EXPECT_EQ(platform::WaitProcess(m_pid, 0, &code), platform::WaitResult::TimedOut);
  EXPECT_EQ(pages.back()->GetFPS(&fps), platform::S_OK);
  RestoreDescriptorLimit();
  const std::string log = EngineLog();
  EXPECT_EQ(CountOf(log, "the most one process may hold"), 1u) << log;
  EXPECT_EQ(m_engine->UnregisterWindow(live.Handle()), platform::S_OK);
}

// Every lane the descriptor limit leaves room for (16) is held by trickling downloads of other processes: this
// process's pages hold their share (12), four driver processes one each. A fifth process's http:// import still
// gets a lane: this process, the biggest holder, gives one up, its download closed, and the command runs again
// once a lane frees.
TEST_F(EngineBounds, AProcessWhoseDownloadsFindEveryLaneTakenGetsOneBack) {
  constexpr rlim_t kConnections = 208;
  constexpr rlim_t kLimit = platform::kDescriptorsBesideConnections + platform::kDescriptorsPerNewConnection * kConnections;
  ASSERT_EQ(platform::DownloadBound(kLimit), platform::kDownloadsWithinReserve);
  constexpr size_t kShare = platform::kDownloadsWithinReserve * 3 / 4;
  constexpr size_t kOthers = platform::kDownloadsWithinReserve - kShare;
  auto server = std::make_unique<pomly_test::DripServer>(std::chrono::milliseconds(200), std::chrono::seconds(600));
  auto victimServer = std::make_unique<pomly_test::DripServer>(std::chrono::milliseconds(200), std::chrono::seconds(600));
  const std::string base = server->Url("/s");
  ClientWindow live, unbound;
  ASSERT_EQ(m_engine->RegisterWindow(live.Handle(), 160, 90, 0), platform::S_OK);
  ASSERT_NO_FATAL_FAILURE(LowerDescriptorLimit(kLimit));
  std::vector<IJEXEngineServer*> pages;
  struct Release {
    std::vector<IJEXEngineServer*>& pages;
    ~Release() {
      for (IJEXEngineServer* page : pages) page->Release();
    }
  } release{pages};
  ASSERT_NO_FATAL_FAILURE(BindImportingPages(kShare + 2, base, unbound.Handle(), pages));
  ASSERT_TRUE(server->WaitForTaken(kShare));
  std::vector<std::unique_ptr<Driver>> others;
  for (size_t i = 0; i < kOthers; ++i) {
    others.push_back(std::make_unique<Driver>(
        std::vector<std::string>{"Register 64 48", "Import 1 1 " + base + "d" + std::to_string(i) + ".jex"}));
  }
  ASSERT_TRUE(server->WaitForTaken(platform::kDownloadsWithinReserve));

  const auto start = Clock::now();
  Driver victim({"Register 64 48", "Import 1 1 " + victimServer->Url("/v.jex")});
  EXPECT_TRUE(victimServer->WaitForTaken(1));
  std::printf("figure: another process's download got a lane in %.2f s with every lane held\n",
              std::chrono::duration<double>(Clock::now() - start).count());
  EXPECT_TRUE(server->WaitForEnded(1));  // the download that gave way was closed
  // The victim's download ends (its server goes): the lane goes back to this process, whose command runs again.
  victimServer.reset();
  EXPECT_TRUE(server->WaitForTaken(platform::kDownloadsWithinReserve + 1));

  server.reset();
  victim.Quit();
  others.clear();
  EXPECT_TRUE(WaitUntil([&] { return LaneThreads(m_pid) == 0; }, std::chrono::seconds(60)))
      << LaneThreads(m_pid) << " lanes";
  EXPECT_EQ(StagingFiles(), 0u);
  RestoreDescriptorLimit();
  EXPECT_EQ(m_engine->UnregisterWindow(live.Handle()), platform::S_OK);
}

// A page's window past the bound of pixels is refused with an answer and the engine does not grow; one at the bound
// (4096 x 2048) is drawn; resized past the bound it is drawn at the bound's size, its shape kept, and resized back.
// Another process's page is answered and drawn all along (its waits are printed, not bounded).
TEST_F(EngineBounds, WindowsPastTheBoundOfPixelsAreRefusedAndResizesAreScaledToIt) {
  Driver other({"Register 200 120"});
  ASSERT_EQ(other.Results(1), std::vector<std::string>{"Register 0x00000000"});
  const platform::HWND otherSurface = DrawnSurface(200, 120);
  ASSERT_NE(otherSurface, 0u);
  ClientWindow page;
  // What a refused call may leave: its frame and the allocator's slack.
  constexpr uint64_t kGrowthBoundKiB = 16 * 1024;
  const uint64_t before = ResidentKiB(m_pid);
  for (const auto& [w, h] : {std::pair<uint32_t, uint32_t>{8192, 8192}, {4097, 2048}, {16384, 1024}}) {
    EXPECT_EQ(m_engine->RegisterWindow(page.Handle(), w, h, 0), platform::E_OUTOFMEMORY) << w << " x " << h;
  }
  const uint64_t afterRefusals = ResidentKiB(m_pid);
  ASSERT_EQ(m_engine->RegisterWindow(page.Handle(), 4096, 2048, 0), platform::S_OK);
  ASSERT_NE(DrawnSurface(4096, 2048), 0u);
  const uint64_t atTheBound = ResidentKiB(m_pid);
  std::printf("figure: engine resident %llu MiB before the refused windows, %llu MiB after them, %llu MiB with a "
              "window at the bound drawn\n",
              static_cast<unsigned long long>(before / 1024), static_cast<unsigned long long>(afterRefusals / 1024),
              static_cast<unsigned long long>(atTheBound / 1024));
  EXPECT_LT(afterRefusals, before + kGrowthBoundKiB);
  EXPECT_NE(CountOf(EngineLog(), "is refused its size: 67108864 pixels, more than the 8388608 of one window"), 0u);

  // The page goes full screen on a screen past the bound and back, twice, while the other process's page calls
  // GetFPS every 5 ms.
  other.Send("Fps 1000");
  std::vector<double> resizes;
  for (int round = 0; round < 2; ++round) {
    for (const auto& [w, h] : {std::pair<int32_t, int32_t>{8192, 4608}, {4096, 2048}}) {
      const auto start = Clock::now();
      EXPECT_EQ(m_engine->ResizeWindow(page.Handle(), w, h), platform::S_OK);
      resizes.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
      // 8192 x 4608 is drawn at 3861 x 2172, the most pixels of its shape within the bound.
      ASSERT_NE(w == 8192 ? DrawnSurface(3861, 2172) : DrawnSurface(4096, 2048), 0u)
          << "round " << round << ", " << w << " x " << h << "; the surfaces: " << SurfaceSizes() << "\n"
          << EngineLog();
    }
  }
  ASSERT_TRUE(WaitUntil([&] { return !other.Answer("Fps").empty(); }, std::chrono::seconds(120)));
  std::sort(resizes.begin(), resizes.end());
  std::printf("figure: the page's resizes took median %.1f ms, at most %.1f ms; the other process's GetFPS meanwhile "
              "(median, longest, ms): %s\n",
              resizes[resizes.size() / 2], resizes.back(), other.Answer("Fps").c_str());
  const uint64_t frame = NewestFrame(otherSurface);
  EXPECT_TRUE(WaitUntil([&] { return NewestFrame(otherSurface) > frame; })) << "the other page is drawn";
  other.Quit();
  EXPECT_EQ(m_engine->UnregisterWindow(page.Handle()), platform::S_OK);
}

// While the main thread is held in a long call of one client, another client's viewport getters are answered.
TEST_F(EngineBounds, ViewportGettersAreAnsweredWhileTheMainThreadIsBusy) {
  ClientWindow reader;
  IJEXEngineServer* other = server_test::TryBindEngine();
  ASSERT_NE(other, nullptr);
  ASSERT_EQ(other->RegisterWindow(reader.Handle(), 160, 90, 0), platform::S_OK);
  ASSERT_EQ(other->CreateViewport(reader.Handle(), 1), platform::S_OK);
  ASSERT_EQ(other->SetViewportPositionAndSize(reader.Handle(), 0, 0, 0, 120, 80), platform::S_OK);
  {
    MainThreadHold hold(m_engine);
    ASSERT_TRUE(hold.Held());
    int32_t width = 0;
    EXPECT_EQ(other->GetViewportWidth(reader.Handle(), 0, &width), platform::S_OK);
    EXPECT_EQ(width, 120);
    EXPECT_TRUE(hold.Held()) << "the main thread was not held meanwhile: the check shows nothing";
  }
  EXPECT_EQ(other->UnregisterWindow(reader.Handle()), platform::S_OK);
  other->Release();
}

}  // namespace
