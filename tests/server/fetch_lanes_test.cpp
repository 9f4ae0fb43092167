// Downloads run on their page's fetch lane: a page whose server trickles its answer holds only its own imports,
// another page's local and network imports and loads go on meanwhile, the trickling page's pipe keeps its order,
// and a clear of its pipe or the end of its connection ends its download.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio/buffer.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>

#include "core/crc32.h"
#include "net/socket_manager.h"
#include "scene/playlist.h"
#include "server/command_executors.h"
#include "server/command_builders.h"
#include "platform/clock.h"
#include "platform/file.h"
#include "platform/file_lock.h"
#include "platform/process.h"
#include "server/fetch_lanes.h"
#include "server/jex_controller.h"
#include "tests/net/http_test_server.h"
#include "tests/platform/helper_program.h"
#include "tests/server/server_test_env.h"
#include "tests/support/temp_dir.h"
#include "tools/playlist_writer.h"

namespace {

using namespace pomly::server;
using namespace server_test;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace asio = boost::asio;

// An HTTP server written from the protocol: it reads a request's head, answers "200" with the body's length, then
// sends the body `step` bytes at a time, one step every `gap`, and notes when the client goes. A held server
// sends its last step only once released.
class TrickleServer {
 public:
  TrickleServer(std::string body, size_t step, std::chrono::milliseconds gap, bool held = false)
      : m_body(std::move(body)), m_step(step), m_gap(gap), m_held(held), m_acceptor(m_io) {
    const asio::ip::tcp::endpoint local(asio::ip::make_address("127.0.0.1"), 0);
    m_acceptor.open(local.protocol());
    m_acceptor.bind(local);
    m_acceptor.listen();
    m_port = m_acceptor.local_endpoint().port();
    m_accepting = std::thread([this] { Accept(); });
  }
  ~TrickleServer() {
    m_stop.store(true);
    // A connect of its own wakes the accept.
    boost::system::error_code ignored;
    asio::io_context io;
    asio::ip::tcp::socket waker(io);
    waker.connect({asio::ip::make_address("127.0.0.1"), m_port}, ignored);
    m_accepting.join();
    for (std::thread& connection : m_connections) connection.join();
  }
  uint16_t Port() const { return m_port; }
  size_t Requests() const { return m_requests.load(); }
  size_t ClientsGone() const { return m_gone.load(); }
  void Release() { m_held.store(false); }
  // The targets asked for, in the order the requests came.
  std::vector<std::string> Targets() const {
    std::lock_guard<std::mutex> lock(m_targetsMutex);
    return m_targets;
  }

 private:
  void Accept() {
    while (!m_stop.load()) {
      auto socket = std::make_shared<asio::ip::tcp::socket>(m_io);
      boost::system::error_code ec;
      m_acceptor.accept(*socket, ec);
      if (ec || m_stop.load()) return;
      m_connections.emplace_back([this, socket] { Answer(*socket); });
    }
  }

  void Answer(asio::ip::tcp::socket& socket) {
    std::string head;
    char bytes[1024];
    boost::system::error_code ec;
    while (head.find("\r\n\r\n") == std::string::npos) {
      const size_t n = socket.read_some(asio::buffer(bytes), ec);
      if (ec) return;
      head.append(bytes, n);
    }
    {
      std::lock_guard<std::mutex> lock(m_targetsMutex);
      const size_t start = head.find(' ') + 1;
      m_targets.push_back(head.substr(start, head.find(' ', start) - start));
    }
    ++m_requests;
    const std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(m_body.size()) + "\r\n\r\n";
    asio::write(socket, asio::buffer(answer), ec);
    socket.non_blocking(true);
    for (size_t sent = 0; sent < m_body.size() && !ec;) {
      const bool last = sent + m_step >= m_body.size();
      for (auto slept = 0ms; (slept < m_gap || (last && m_held.load())) && !m_stop.load(); slept += 20ms) {
        std::this_thread::sleep_for(20ms);
        // Anything readable now is the client's end (it sends nothing after its request).
        socket.read_some(asio::buffer(bytes), ec);
        if (ec == asio::error::would_block) ec.clear();
        if (ec) break;
      }
      if (ec || m_stop.load()) break;
      const size_t step = std::min(m_step, m_body.size() - sent);
      socket.non_blocking(false);
      asio::write(socket, asio::buffer(m_body.data() + sent, step), ec);
      socket.non_blocking(true);
      sent += step;
    }
    if (ec && ec != asio::error::would_block) ++m_gone;
  }

  const std::string m_body;
  const size_t m_step;
  const std::chrono::milliseconds m_gap;
  std::atomic<bool> m_held;
  asio::io_context m_io;
  asio::ip::tcp::acceptor m_acceptor;
  uint16_t m_port = 0;
  std::atomic<bool> m_stop{false};
  std::atomic<size_t> m_requests{0};
  std::atomic<size_t> m_gone{0};
  mutable std::mutex m_targetsMutex;
  std::vector<std::string> m_targets;
  std::thread m_accepting;
  std::vector<std::thread> m_connections;
};

std::string SceneBytes() {
  const std::vector<uint8_t> bytes = TwoDirectorScene().Build().bytes;
  return std::string(bytes.begin(), bytes.end());
}

bool WaitFor(const std::function<bool()>& done, std::chrono::seconds within = 30s) {
  const Clock::time_point end = Clock::now() + within;
  while (!done()) {
    if (Clock::now() > end) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

double SecondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

constexpr uint32_t kWindowA = 0x5100;
constexpr uint32_t kWindowB = 0x5200;
constexpr uint64_t kPageA = 41;
constexpr uint64_t kPageB = 42;

class FetchLanesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(pomly_test::WriteFileBytes(m_folder.File("local.jex"), SceneBytes()));
    m_quickUrl = "http://127.0.0.1:" + std::to_string(m_quick.Port()) + "/quick.jex";
  }

  std::string TrickleUrl(const TrickleServer& server, const std::string& name) {
    return "http://127.0.0.1:" + std::to_string(server.Port()) + "/" + name;
  }

  void Import(uint64_t page, uint32_t window, uint32_t pipe, const std::string& url, uint32_t externalId) {
    CommandArgs args;
    args.text1 = url;
    args.station = kStation;
    args.clientWindow = window;
    args.value = externalId;
    Queue(page, window, pipe, JEX_COMMAND_IMPORT, args);
  }
  void Load(uint64_t page, uint32_t window, uint32_t pipe, uint32_t externalId, uint32_t instance) {
    CommandArgs args;
    args.station = kStation;
    args.value = externalId;
    args.instance = instance;
    Queue(page, window, pipe, JEX_COMMAND_LOAD, args);
  }
  void Queue(uint64_t page, uint32_t window, uint32_t pipe, int32_t type, const CommandArgs& args) {
    std::unique_ptr<CommandRecord> record = MakeCommand(Pipeline(), PipeKey::Client(window, pipe), type, args, page);
    ASSERT_TRUE(record);
    if (type == JEX_COMMAND_IMPORT) Pipeline().RegisterPendingImport(*record);
    Pipeline().Push(std::move(record));
  }
  bool Loaded(uint32_t instance) { return m_rig.Engine().FindPlayable(instance) != nullptr; }
  CommandPipeline& Pipeline() { return m_controller.Pipeline(); }

  JEX_SocketManager m_sockets;
  pomly_test::TempDir m_folder;
  EngineRig m_rig;
  JEXController m_controller{&m_rig.Engine()};
  pomly_test::LoopbackHttpServer m_quick{[](const std::string&) {
    const std::string body = SceneBytes();
    return pomly_test::MakeReply("HTTP/1.1 200 OK",
                                 {"Content-Length: " + std::to_string(body.size()), "Connection: close"}, body);
  }};
  std::string m_quickUrl;
};

TEST_F(FetchLanesTest, ATricklingDownloadHoldsOnlyItsOwnPage) {
  // 512 KiB announced (within what the test's store may hold, so the download is taken), a byte a second: it would
  // take days.
  TrickleServer staller(std::string(512 * 1024, 'x'), 1, 1000ms);
  Import(kPageA, kWindowA, 1, TrickleUrl(staller, "stall.jex"), 500);
  Load(kPageA, kWindowA, 1, 501, 5001);  // behind the trickle on A's pipe: a scene B will have cached by then
  Import(kPageA, kWindowA, 2, m_quickUrl, 502);  // A's other pipe: A's lane is busy with the trickle
  ASSERT_TRUE(WaitFor([&] { return staller.Requests() == 1; }));

  const Clock::time_point start = Clock::now();
  Import(kPageB, kWindowB, 1, "file://" + m_folder.File("local.jex"), 501);
  Load(kPageB, kWindowB, 1, 501, 6001);
  Import(kPageB, kWindowB, 2, m_quickUrl, 503);
  Load(kPageB, kWindowB, 2, 503, 6002);
  ASSERT_TRUE(WaitFor([&] { return Loaded(6001); }));
  std::printf("page B's file:// scene loaded after %.3f s while page A trickles\n", SecondsSince(start));
  ASSERT_TRUE(WaitFor([&] { return Loaded(6002); }));
  std::printf("page B's http:// scene loaded after %.3f s while page A trickles\n", SecondsSince(start));

  // A's download still runs, and what A queued behind it has not.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(staller.ClientsGone(), 0u);
  EXPECT_EQ(Pipeline().CommandsOnLanes(), 2u);  // A's running import and its second pipe's waiting one
  EXPECT_FALSE(Loaded(5001));
  PipeState state;
  ASSERT_TRUE(Pipeline().FindPipeState(PipeKey::Client(kWindowA, 1), state));
  EXPECT_EQ(state.state, static_cast<uint32_t>(PipeState::kRunning));
  EXPECT_EQ(state.expected, 2u);
}

// A's pipe keeps its order: a load queued after A's import of a scene that arrives in pieces runs after it, and
// finds the scene the import cached.
TEST_F(FetchLanesTest, ACommandQueuedAfterATricklingImportRunsAfterIt) {
  const std::string scene = SceneBytes();
  TrickleServer slow(scene, scene.size() / 8 + 1, 100ms, true);
  Import(kPageA, kWindowA, 1, TrickleUrl(slow, "slow.jex"), 700);
  Load(kPageA, kWindowA, 1, 700, 7001);
  ASSERT_TRUE(WaitFor([&] { return slow.Requests() == 1; }));
  const Clock::time_point start = Clock::now();
  Import(kPageB, kWindowB, 1, "file://" + m_folder.File("local.jex"), 701);
  Load(kPageB, kWindowB, 1, 701, 7002);
  ASSERT_TRUE(WaitFor([&] { return Loaded(7002); }));
  const double other = SecondsSince(start);
  EXPECT_FALSE(Loaded(7001));  // its import still waits for the last bytes
  slow.Release();
  ASSERT_TRUE(WaitFor([&] { return Loaded(7001); }));
  std::printf("page B loaded after %.3f s, page A's trickled scene after %.3f s\n", other, SecondsSince(start));
}

// Both ways a page gives up its download end it at once: the page clears the pipe, or its connection goes.
TEST_F(FetchLanesTest, ClearingThePipeOrClosingThePageEndsItsDownload) {
  const struct {
    const char* how;
    std::function<void(CommandPipeline&)> end;
  } cases[] = {
      {"pipe cleared", [](CommandPipeline& pipeline) { pipeline.ClearCommandPipeline(PipeKey::Client(kWindowA, 1)); }},
      {"connection gone", [](CommandPipeline& pipeline) { pipeline.DropOwnerCommandsEverywhere(kPageA); }},
  };
  uint32_t id = 900;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.how);
    TrickleServer staller(std::string(512 * 1024, 'x'), 1, 1000ms);
    Import(kPageA, kWindowA, 1, TrickleUrl(staller, "stall.jex"), ++id);
    Load(kPageA, kWindowA, 1, id, id * 10);
    ASSERT_TRUE(WaitFor([&] { return staller.Requests() == 1; }));
    const Clock::time_point start = Clock::now();
    c.end(Pipeline());
    ASSERT_TRUE(WaitFor([&] { return Pipeline().CommandsOnLanes() == 0; }));
    std::printf("%s: the download ended after %.3f s\n", c.how, SecondsSince(start));
    EXPECT_TRUE(WaitFor([&] { return staller.ClientsGone() == 1; }));
    EXPECT_FALSE(Loaded(id * 10));
    // The pipe starts afresh and its next command runs.
    Import(kPageA, kWindowA, 1, m_quickUrl, ++id);
    Load(kPageA, kWindowA, 1, id, id * 10);
    EXPECT_TRUE(WaitFor([&] { return Loaded(id * 10); }));
  }
}

// A new engine removes the staging files engines that no longer run left, and only those: a name of a live
// engine's id stays, and so does a name of the earlier form while another engine runs; other files stay.
TEST(StagingFiles, OnlyThoseOfEnginesThatNoLongerRunAreRemoved) {
  const struct {
    const char* name;
    bool removedAlone;        // no other engine runs
    bool removedBesideOther;  // engine 200 runs
  } cases[] = {
      {".lane100-1.scene.jex", true, true},    // its engine has ended
      {".lane200-7.scene.jex", true, false},   // its engine runs beside
      {".lane3.scene.jex", true, false},       // the earlier form: whose it was cannot be told
      {".lane100-x.scene.jex", false, false},  // not a staging name
      {".lane-1.scene.jex", false, false},
      {".lanes.jex", false, false},
      {"scene.jex", false, false},
  };
  for (const bool otherRuns : {false, true}) {
    SCOPED_TRACE(otherRuns ? "engine 200 runs" : "no other engine runs");
    pomly_test::TempDir folder;
    for (const auto& c : cases) ASSERT_TRUE(pomly_test::WriteFileBytes(folder.File(c.name), "x"));
    size_t expected = 0;
    for (const auto& c : cases) expected += (otherRuns ? c.removedBesideOther : c.removedAlone) ? 1 : 0;
    const auto engineRuns = [otherRuns](uint32_t pid) { return otherRuns && pid == 200; };
    EXPECT_EQ(RemoveStaleStagingFiles(folder.Path() + "/", engineRuns, otherRuns), expected);
    for (const auto& c : cases) {
      EXPECT_EQ(platform::FileExists(folder.File(c.name)), !(otherRuns ? c.removedBesideOther : c.removedAlone))
          << c.name;
    }
  }
}


// A helper process (tests/platform_helper) that holds an engine's mark in a folder ("-": none) until it is ended.
class MarkHolder {
 public:
  MarkHolder(const std::string& program, const std::string& folder, const pomly_test::TempDir& scratch) {
    const std::string ready = scratch.File("ready" + std::to_string(++s_count));
    if (!platform::SpawnProcess(program, {"mark", folder, ready}, &m_pid)) return;
    for (int i = 0; i < 1000 && !platform::FileExists(ready); ++i) platform::SleepMs(10);
    m_ready = platform::FileExists(ready);
  }
  ~MarkHolder() { Kill(); }
  // Ends it at once, as a crash would: a mark it holds stays behind, unlocked.
  void Kill() {
    if (m_pid <= 0) return;
    int code = 0;
    platform::KillProcess(m_pid);
    platform::WaitProcess(m_pid, 10000, &code);
    m_pid = 0;
  }
  bool Ready() const { return m_ready; }
  uint32_t Pid() const { return static_cast<uint32_t>(m_pid); }

 private:
  static inline int s_count = 0;
  platform::ProcessId m_pid = 0;
  bool m_ready = false;
};

// Whether an engine's staging files are stale is told by its mark and its process, not by its program file: the
// files of an engine that runs stay whichever program file it runs (another install, one replaced since), those
// of one that ended go with its mark, and an id whose process is no engine goes by its mark alone.
TEST(StagingFiles, AnEngineThatRunsKeepsItsFilesWhateverItsProgramFile) {
  enum class Who { Self, KilledEngine, EndedProcess, OtherProgramEngine, ReplacedProgramEngine, NoEngineFreeMark,
                   NoEngineNoMark };
  const struct {
    const char* how;
    Who who;
    bool laneRemoved;     // ".lane<pid>-1.scene.jex"
    bool earlierRemoved;  // ".lane3.scene.jex"
    bool markRemains;     // ".engine<pid>.lock"
  } cases[] = {
      {"this engine's own id, left over", Who::Self, true, true, false},
      {"an engine that was killed (its mark left)", Who::KilledEngine, true, true, false},
      {"an ended process with no mark", Who::EndedProcess, true, true, false},
      {"a running engine of another program file", Who::OtherProgramEngine, false, false, true},
      {"a running engine whose program file was replaced", Who::ReplacedProgramEngine, false, false, true},
      {"the id now a process that is no engine (a free mark left)", Who::NoEngineFreeMark, true, true, false},
      {"a running process with no mark (an engine of an earlier kind)", Who::NoEngineNoMark, false, true, false},
  };
  const std::string helper = pomly_test::HelperProgram();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.how);
    pomly_test::TempDir folder;
    pomly_test::TempDir scratch;
    std::unique_ptr<MarkHolder> holder;
    uint32_t pid = static_cast<uint32_t>(platform::CurrentProcessId());
    switch (c.who) {
      case Who::Self:
        break;
      case Who::KilledEngine:
      case Who::OtherProgramEngine:
        holder = std::make_unique<MarkHolder>(helper, folder.Path(), scratch);
        break;
      case Who::ReplacedProgramEngine: {
        // A copy of the helper runs, and its file is removed under it, as an upgrade replaces an engine's file.
        const std::string copy = scratch.File("engine-copy");
        std::filesystem::copy_file(helper, copy);
        std::filesystem::permissions(copy, std::filesystem::perms::owner_all);
        holder = std::make_unique<MarkHolder>(copy, folder.Path(), scratch);
        ASSERT_TRUE(platform::DeleteFile(copy));
        std::printf("the running engine's program file reads \"%s\"\n",
                    platform::ProcessExecutable(static_cast<platform::ProcessId>(holder->Pid())).c_str());
        break;
      }
      case Who::EndedProcess: {
        platform::ProcessId ended = 0;
        int code = -1;
        ASSERT_TRUE(platform::SpawnProcess(helper, {"exit", "0"}, &ended));
        ASSERT_EQ(platform::WaitProcess(ended, 10000, &code), platform::WaitResult::Exited);
        pid = static_cast<uint32_t>(ended);
        break;
      }
      case Who::NoEngineFreeMark:
      case Who::NoEngineNoMark:
        holder = std::make_unique<MarkHolder>(helper, "-", scratch);
        break;
    }
    if (holder) {
      ASSERT_TRUE(holder->Ready());
      pid = holder->Pid();
    }
    if (c.who == Who::KilledEngine) holder->Kill();
    if (c.who == Who::NoEngineFreeMark) {
      ASSERT_TRUE(pomly_test::WriteFileBytes(folder.File(EngineMarkName(pid)), ""));
    }
    const std::string lane = ".lane" + std::to_string(pid) + "-1.scene.jex";
    const std::string earlier = ".lane3.scene.jex";
    for (const std::string& name : {lane, earlier, std::string("scene.jex")}) {
      ASSERT_TRUE(pomly_test::WriteFileBytes(folder.File(name), "x"));
    }
    // The engines' marks are where the cases put them (a killed engine's stays behind).
    const bool marked = c.who == Who::KilledEngine || c.who == Who::OtherProgramEngine ||
                        c.who == Who::ReplacedProgramEngine || c.who == Who::NoEngineFreeMark;
    EXPECT_EQ(platform::FileExists(folder.File(EngineMarkName(pid))), marked);
    EXPECT_EQ(RemoveStaleStagingFiles(folder.Path() + "/"), size_t{c.laneRemoved} + size_t{c.earlierRemoved});
    EXPECT_EQ(platform::FileExists(folder.File(lane)), !c.laneRemoved);
    EXPECT_EQ(platform::FileExists(folder.File(earlier)), !c.earlierRemoved);
    EXPECT_TRUE(platform::FileExists(folder.File("scene.jex")));
    EXPECT_EQ(platform::FileExists(folder.File(EngineMarkName(pid))), c.markRemains);
  }
}

// An engine's mark is held while the engine lives and goes with it; a later engine of the same id takes over a
// mark one that was killed left.
TEST(StagingFiles, TheEngineMarkLivesWithItsEngine) {
  pomly_test::TempDir folder;
  const std::string mark = folder.File(EngineMarkName(static_cast<uint32_t>(platform::CurrentProcessId())));
  ASSERT_TRUE(pomly_test::WriteFileBytes(mark, ""));  // left by a killed engine of this id
  {
    const EngineFolderMark held(folder.Path() + "/");
    EXPECT_TRUE(held.Held());
    EXPECT_EQ(platform::CheckLockFile(mark), platform::LockFileState::Held);
    EXPECT_TRUE(platform::FileExists(mark));
  }
  EXPECT_FALSE(platform::FileExists(mark));
  EXPECT_EQ(platform::CheckLockFile(mark), platform::LockFileState::Missing);
}


// The lanes one process's holders may hold of a bound: three quarters, rounded up, and one left to the others.
TEST(FetchLaneShare, ThreeQuartersWithOneLeftToOthers) {
  const struct {
    size_t bound;
    size_t share;
  } cases[] = {{1, 1}, {2, 1}, {4, 3}, {5, 4}, {16, 12}, {466, 350}, {kMaxFetchLanes, 6336}};
  for (const auto& c : cases) EXPECT_EQ(ProcessLaneShare(c.bound), c.share) << c.bound;
}

// The holder's page's pipe 1, and a network import of that page and process on it.
PipeKey HolderPipe(uint64_t holder) { return PipeKey::Client(static_cast<uint32_t>(holder), 1); }
std::unique_ptr<CommandRecord> HolderImport(uint64_t holder, int32_t process) {
  auto record = std::make_unique<CommandRecord>();
  record->type = JEX_COMMAND_IMPORT;
  record->text1 = "http://127.0.0.1:9/x.jex";
  record->owner = holder;
  record->ownerProcess = process;
  record->pipeKey = HolderPipe(holder);
  return record;
}

// Lanes with a bound of 4 whose runner holds each holder's command until the test lets it go, and notes the
// holders in the order their commands started.
class LaneShares {
 public:
  LaneShares()
      : m_lanes([this](CommandRecord& record, LaneContext& lane) { Run(record, lane); }, nullptr, [] { return 4u; }) {}
  ~LaneShares() { m_lanes.Stop(); }

  void Submit(uint64_t holder, int32_t process) { m_lanes.Submit(HolderImport(holder, process)); }
  void Finish(uint64_t holder) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_finished.push_back(holder);
    m_changed.notify_all();
  }
  // Waits until `count` commands have started; answers the holders in the order they started, the first three
  // (started together) sorted.
  std::vector<uint64_t> Started(size_t count) {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_changed.wait_for(lock, 30s, [&] { return m_started.size() >= count; });
    std::vector<uint64_t> started = m_started;
    std::sort(started.begin(), started.begin() + std::min<size_t>(3, started.size()));
    return started;
  }
  size_t Lanes() const { return m_lanes.LaneCount(); }

 private:
  void Run(CommandRecord& record, LaneContext& lane) {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_started.push_back(record.owner);
    m_changed.notify_all();
    const auto done = [&] {
      return std::find(m_finished.begin(), m_finished.end(), record.owner) != m_finished.end() || lane.cancelled->load();
    };
    while (!done()) m_changed.wait_for(lock, 5ms);
  }

  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::vector<uint64_t> m_started;
  std::vector<uint64_t> m_finished;
  FetchLanes m_lanes;
};

// The pages of one process take at most their share of the lanes (3 of 4) and wait past it while a lane is free; a
// page of another process gets that lane at once. When a lane frees, the waiting page whose process holds the
// fewest goes first, though a page of the bigger process waited longer.
TEST(FetchLaneShare, OneProcessLeavesALaneToAnotherAndWaitsBehindIt) {
  constexpr int32_t kProcessA = 1000;
  constexpr int32_t kProcessB = 2000;
  LaneShares lanes;
  for (uint64_t holder : {1, 2, 3, 4}) lanes.Submit(holder, kProcessA);
  EXPECT_EQ(lanes.Started(3), (std::vector<uint64_t>{1, 2, 3}));
  EXPECT_EQ(lanes.Lanes(), 3u);  // holder 4 waits though a lane is free

  lanes.Submit(11, kProcessB);
  EXPECT_EQ(lanes.Started(4), (std::vector<uint64_t>{1, 2, 3, 11}));
  lanes.Submit(12, kProcessB);  // every lane is taken: B's second page waits behind A's 4
  lanes.Submit(5, kProcessA);
  EXPECT_EQ(lanes.Lanes(), 4u);

  lanes.Finish(1);  // A holds 2 lanes, B 1: B's page goes first
  EXPECT_EQ(lanes.Started(5), (std::vector<uint64_t>{1, 2, 3, 11, 12}));
  lanes.Finish(11);  // B holds 1, A 2 and only A waits: A's longest waiting page
  EXPECT_EQ(lanes.Started(6), (std::vector<uint64_t>{1, 2, 3, 11, 12, 4}));
  lanes.Finish(12);  // A holds 3, its share: its last page waits, and the lane ends
  EXPECT_TRUE(WaitFor([&] { return lanes.Lanes() == 3; }));
  lanes.Finish(2);
  EXPECT_EQ(lanes.Started(7), (std::vector<uint64_t>{1, 2, 3, 11, 12, 4, 5}));
  for (uint64_t holder : {3, 4, 5}) lanes.Finish(holder);
  EXPECT_TRUE(WaitFor([&] { return lanes.Lanes() == 0; }));
}

// Lanes (a bound of 4 unless told) on a clock of the test's, whose runner downloads (a download that may give way)
// until the test finishes its holder's command, the clock has moved the holder's need past the run's start, the
// command is cancelled or it gives its lane up; it notes each start, each end, how it ended, and the runs going on.
class FairLanes {
 public:
  explicit FairLanes(size_t bound = 4)
      : m_lanes([this](CommandRecord& record, LaneContext& lane) { Run(record, lane); },
                [this](const CommandRecord& record) { Note(&Seen::dropped, record.owner); },
                [bound] { return bound; }, [this] { return m_nowMs.load(); }) {}
  ~FairLanes() { m_lanes.Stop(); }

  // `needMs`: the clock time its download takes; 0 runs it until Finish. With `scenes` past 1 the command is a
  // playlist's: that many downloads of `needMs` one after another, a run that gives way keeping those it finished.
  void Submit(uint64_t holder, int32_t process, uint64_t needMs = 0, size_t scenes = 1) {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_needMs[holder] = needMs;
      m_scenes[holder] = scenes;
    }
    m_lanes.Submit(HolderImport(holder, process));
  }
  static PipeKey Pipe(uint64_t holder) { return HolderPipe(holder); }
  void Finish(uint64_t holder) { Note(m_finished, holder); }
  void Cancel(uint64_t holder) { m_lanes.CancelPipe(Pipe(holder)); }
  void Stop() { m_lanes.Stop(); }
  size_t Lanes() const { return m_lanes.LaneCount(); }
  size_t Yields() const { return m_lanes.Yields(); }
  uint64_t Now() const { return m_nowMs.load(); }
  void Advance(uint64_t ms) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_nowMs += ms;
    m_changed.notify_all();
  }

  struct Seen {
    std::vector<uint64_t> started, yielded, done, startedCancelled, dropped;
    std::map<uint64_t, uint64_t> running;                   // holder -> its run's start on the clock
    std::vector<std::pair<uint64_t, uint64_t>> yieldedRuns;  // (holder, that run's start)
    std::vector<std::pair<uint64_t, uint64_t>> starts;       // (holder, the clock) of every run's start
    std::vector<std::pair<uint64_t, size_t>> scenesDone;      // (holder, scene) of each scene download that ended
    std::vector<std::pair<uint64_t, size_t>> yieldedScenes;   // (holder, scene) of each that gave way
  };
  // Waits (30 s at most) until what was seen satisfies `test`; answers what was seen then.
  Seen WaitSeen(const std::function<bool(const Seen&)>& test) {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_changed.wait_for(lock, 30s, [&] { return test(m_seen); });
    return m_seen;
  }
  // Every lane runs a command that goes on (none between commands, none giving way unseen, none past its need).
  bool Settled() {
    const size_t lanes = Lanes();
    const size_t yields = Yields();
    bool settled = false;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      settled = m_seen.running.size() == lanes && m_seen.yielded.size() == yields;
      for (const auto& [holder, start] : m_seen.running) settled = settled && !NeedMet(holder, start);
    }
    return settled && Lanes() == lanes && Yields() == yields;
  }

 private:
  void Note(std::vector<uint64_t> Seen::*list, uint64_t holder) {
    std::lock_guard<std::mutex> lock(m_mutex);
    (m_seen.*list).push_back(holder);
    m_changed.notify_all();
  }
  void Note(std::vector<uint64_t>& list, uint64_t holder) {
    std::lock_guard<std::mutex> lock(m_mutex);
    list.push_back(holder);
    m_changed.notify_all();
  }
  bool Finished(uint64_t holder) {
    return std::find(m_finished.begin(), m_finished.end(), holder) != m_finished.end();
  }
  bool NeedMet(uint64_t holder, uint64_t start) const {
    const auto need = m_needMs.find(holder);
    return need != m_needMs.end() && need->second != 0 && m_nowMs.load() - start >= need->second;
  }
  void Run(CommandRecord& record, LaneContext& lane) {
    const uint64_t holder = record.owner;
    if (lane.cancelled->load()) Note(&Seen::startedCancelled, holder);
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_seen.starts.emplace_back(holder, m_nowMs.load());
      if (m_scenes[holder] > 1) {
        m_seen.started.push_back(holder);
        m_changed.notify_all();
      }
    }
    if (m_scenes[holder] > 1) {
      RunScenes(holder, lane);
      return;
    }
    YieldableDownload download;
    uint64_t start = 0;
    {
      std::unique_lock<std::mutex> lock(m_mutex);
      start = m_nowMs.load();
      m_seen.started.push_back(holder);
      m_seen.running[holder] = start;
      m_changed.notify_all();
      while (!Finished(holder) && !NeedMet(holder, start) && !lane.cancelled->load() && !LaneYielded()) {
        m_changed.wait_for(lock, 2ms);
      }
    }
    const bool yielded = download.End();
    std::lock_guard<std::mutex> lock(m_mutex);
    m_seen.running.erase(holder);
    (yielded ? m_seen.yielded : m_seen.done).push_back(holder);
    if (yielded) m_seen.yieldedRuns.emplace_back(holder, start);
    m_changed.notify_all();
  }

  // A playlist's run: its scenes from the one it is at, each a download that may give way; one that gives way ends
  // the run, and the next run starts that scene's download again.
  void RunScenes(uint64_t holder, LaneContext& lane) {
    for (;;) {
      size_t scene = 0;
      {
        std::lock_guard<std::mutex> lock(m_mutex);
        scene = m_sceneAt[holder];
        if (scene == m_scenes[holder]) break;
      }
      YieldableDownload download;
      uint64_t start = 0;
      {
        std::unique_lock<std::mutex> lock(m_mutex);
        start = m_nowMs.load();
        m_seen.running[holder] = start;
        m_changed.notify_all();
        while (!NeedMet(holder, start) && !lane.cancelled->load() && !LaneYielded()) m_changed.wait_for(lock, 2ms);
      }
      const bool yielded = download.End();
      std::lock_guard<std::mutex> lock(m_mutex);
      m_seen.running.erase(holder);
      if (yielded) {
        m_seen.yielded.push_back(holder);
        m_seen.yieldedRuns.emplace_back(holder, start);
        m_seen.yieldedScenes.emplace_back(holder, scene);
        m_changed.notify_all();
        return;
      }
      if (lane.cancelled->load()) break;
      m_seen.scenesDone.emplace_back(holder, scene);
      ++m_sceneAt[holder];
    }
    Note(&Seen::done, holder);
  }

  std::atomic<uint64_t> m_nowMs{0};
  std::mutex m_mutex;
  std::condition_variable m_changed;
  Seen m_seen;
  std::vector<uint64_t> m_finished;
  std::map<uint64_t, uint64_t> m_needMs;
  std::map<uint64_t, size_t> m_scenes;   // downloads per command
  std::map<uint64_t, size_t> m_sceneAt;  // those a playlist's runs finished
  FetchLanes m_lanes;
};

size_t CountIn(const std::vector<uint64_t>& list, uint64_t holder) {
  return static_cast<size_t>(std::count(list.begin(), list.end(), holder));
}

constexpr int32_t kProcessA = 1000;
constexpr int32_t kProcessB = 2000;
constexpr int32_t kProcessC = 3000;

// Two processes stall every lane (A 3, its share, and B 1). A page of a third process does not wait for them: one
// of A's downloads, the biggest holder's, gives way; it runs again once a lane frees and ends exactly once, its
// first run never seen as an end. B's second page, whose process already holds its fair part, takes no lane back.
TEST(FetchLaneFairness, AThirdProcessTakesALaneFromTheBiggestHolder) {
  FairLanes lanes;
  for (uint64_t holder : {1, 2, 3}) lanes.Submit(holder, kProcessA);
  lanes.Submit(11, kProcessB);
  ASSERT_EQ(lanes.WaitSeen([](const FairLanes::Seen& s) { return s.started.size() == 4; }).started.size(), 4u);
  lanes.Advance(kLaneYieldAfterMs);
  lanes.Submit(12, kProcessB);  // B holds 1 of its fair 2: A holds 3 > 2, so one of A's gives way
  FairLanes::Seen seen = lanes.WaitSeen([](const FairLanes::Seen& s) { return s.started.size() == 5; });
  ASSERT_EQ(seen.yielded.size(), 1u);
  const uint64_t yielded = seen.yielded.front();
  EXPECT_TRUE(yielded >= 1 && yielded <= 3) << yielded;
  EXPECT_EQ(seen.started.back(), 12u);
  // A and B hold 2 each, their fair parts: B's third page and A's yielded one wait, and nothing more gives way.
  lanes.Submit(13, kProcessB);
  lanes.Submit(21, kProcessC);  // C holds none of its fair 1 (4 / 3): A or B gives a lane up
  seen = lanes.WaitSeen([](const FairLanes::Seen& s) { return CountIn(s.started, 21) == 1; });
  EXPECT_EQ(seen.yielded.size(), 2u);
  EXPECT_EQ(CountIn(seen.started, 13), 0u);
  EXPECT_EQ(lanes.Yields(), 2u);

  // Everything ends: each command runs to its end exactly once, the yielded ones on a run of their own.
  for (uint64_t holder : {1, 2, 3, 11, 12, 13, 21}) lanes.Finish(holder);
  seen = lanes.WaitSeen([](const FairLanes::Seen& s) { return s.done.size() == 7; });
  for (uint64_t holder : {1, 2, 3, 11, 12, 13, 21}) {
    EXPECT_EQ(CountIn(seen.done, holder), 1u) << holder;
    EXPECT_EQ(CountIn(seen.started, holder), 1 + CountIn(seen.yielded, holder)) << holder;
  }
  EXPECT_TRUE(WaitFor([&] { return lanes.Lanes() == 0; }));
}

// With every lane taken by the holders of two processes holding their fair parts (2 each), more pages of either
// wait for a lane to end: nothing gives way.
TEST(FetchLaneFairness, NoLaneGivesWayToAProcessThatHoldsItsFairPart) {
  FairLanes lanes;
  for (uint64_t holder : {1, 2}) lanes.Submit(holder, kProcessA);
  for (uint64_t holder : {11, 12}) lanes.Submit(holder, kProcessB);
  lanes.WaitSeen([](const FairLanes::Seen& s) { return s.started.size() == 4; });
  lanes.Submit(3, kProcessA);
  lanes.Submit(13, kProcessB);
  EXPECT_EQ(lanes.Yields(), 0u);
  lanes.Finish(1);
  FairLanes::Seen seen = lanes.WaitSeen([](const FairLanes::Seen& s) { return s.started.size() == 5; });
  EXPECT_EQ(seen.started.back(), 3u);  // the freed lane goes to A's page, A holding 1 then
  EXPECT_TRUE(seen.yielded.empty());
  for (uint64_t holder : {2, 3, 11, 12, 13}) lanes.Finish(holder);
  EXPECT_TRUE(WaitFor([&] { return lanes.Lanes() == 0; }));
  EXPECT_EQ(lanes.Yields(), 0u);
}

// A command put back after giving way is still in flight: a cancel of its pipe meanwhile makes its next run start
// cancelled, and a stop with such commands waiting leaves each either ended once or given back once, never both.
TEST(FetchLaneFairness, AYieldedCommandIsCancelledAndStoppedLikeAnyOther) {
  FairLanes lanes;
  for (uint64_t holder : {1, 2, 3}) lanes.Submit(holder, kProcessA);
  lanes.Submit(11, kProcessB);
  lanes.WaitSeen([](const FairLanes::Seen& s) { return s.started.size() == 4; });
  lanes.Advance(kLaneYieldAfterMs);
  lanes.Submit(21, kProcessC);
  FairLanes::Seen seen = lanes.WaitSeen([](const FairLanes::Seen& s) { return CountIn(s.started, 21) == 1; });
  ASSERT_EQ(seen.yielded.size(), 1u);
  const uint64_t cancelled = seen.yielded.front();
  lanes.Cancel(cancelled);
  lanes.Finish(21);  // the freed lane: A holds 2, B 1, only A waits
  seen = lanes.WaitSeen([&](const FairLanes::Seen& s) { return CountIn(s.done, cancelled) == 1; });
  EXPECT_EQ(seen.startedCancelled, std::vector<uint64_t>{cancelled});

  // A fills the lanes again, C's next page takes one back, and the lanes stop with A's command put back.
  lanes.Submit(4, kProcessA);
  lanes.WaitSeen([](const FairLanes::Seen& s) { return CountIn(s.started, 4) == 1; });
  lanes.Submit(22, kProcessC);
  seen = lanes.WaitSeen([](const FairLanes::Seen& s) { return CountIn(s.started, 22) == 1; });
  ASSERT_EQ(seen.yielded.size(), 2u);
  lanes.Stop();
  seen = lanes.WaitSeen([](const FairLanes::Seen&) { return true; });
  for (uint64_t holder : {1, 2, 3, 4, 11, 21, 22}) {
    EXPECT_EQ(CountIn(seen.done, holder) + CountIn(seen.dropped, holder), 1u) << holder;
  }
  EXPECT_EQ(lanes.Lanes(), 0u);
}

// A lane gives way only once its command has run kLaneYieldAfterMs, never one of the process's oldest as many as
// its fair part, and of the others the one that started last, however often it gave way before.
TEST(FetchLaneFairness, ALaneGivesWayOnceItRanAWhileAndNotItsOldest) {
  FairLanes lanes;
  const auto startedOf = [&](uint64_t holder, size_t runs) {
    return lanes.WaitSeen([&](const FairLanes::Seen& s) { return CountIn(s.started, holder) == runs; });
  };
  lanes.Submit(1, kProcessA);  // starts at 0 ms
  startedOf(1, 1);
  lanes.Advance(1000);
  lanes.Submit(2, kProcessA);  // at 1000
  startedOf(2, 1);
  lanes.Advance(1000);
  lanes.Submit(3, kProcessA);  // at 2000
  lanes.Submit(11, kProcessB);
  startedOf(3, 1);
  startedOf(11, 1);

  // B holds 1 of its fair 2 and waits; A holds 3 and keeps its oldest two (1 and 2) of them; 3 has not run 3 s.
  lanes.Advance(500);
  lanes.Submit(12, kProcessB);
  EXPECT_EQ(lanes.Yields(), 0u);
  lanes.Advance(4999 - lanes.Now());  // 3 has run 2999 ms
  lanes.Submit(13, kProcessB);
  EXPECT_EQ(lanes.Yields(), 0u);

  // At 5000 it has run 3 s: it gives way, with no event to wake it.
  lanes.Advance(1);
  FairLanes::Seen seen = lanes.WaitSeen([](const FairLanes::Seen& s) { return s.yielded.size() == 1; });
  EXPECT_EQ(seen.yielded, std::vector<uint64_t>{3});
  startedOf(12, 1);

  // B's two lanes end: B's third page and A's 3 (again from the start, at 5000) get them.
  lanes.Finish(11);
  lanes.Finish(12);
  startedOf(13, 1);
  startedOf(3, 2);
  // A third process: A (3 lanes, fair part 1) keeps 1 and gives up 3 again, which started last, not 2.
  lanes.Advance(kLaneYieldAfterMs);
  lanes.Submit(21, kProcessC);
  EXPECT_EQ(lanes.Yields(), 2u);
  seen = lanes.WaitSeen([](const FairLanes::Seen& s) { return s.yielded.size() == 2; });
  EXPECT_EQ(seen.yielded, (std::vector<uint64_t>{3, 3}));

  for (uint64_t holder : {1, 2, 3, 13, 21}) lanes.Finish(holder);
  seen = lanes.WaitSeen([](const FairLanes::Seen& s) { return s.done.size() == 7; });
  for (uint64_t holder : {1, 2, 3, 11, 12, 13, 21}) EXPECT_EQ(CountIn(seen.done, holder), 1u) << holder;
  EXPECT_TRUE(WaitFor([&] { return lanes.Lanes() == 0; }));
}

// A browser's six slow downloads (20 s each on the clock) while other processes come every 2 s and go after 5 s
// each: the lanes the browser gives up pass round its younger downloads, the one that has run longest is never
// stopped, and every download finishes while the churn goes on.
TEST(FetchLaneFairness, AChurnOfProcessesNeverStopsTheLongestAndEveryDownloadEnds) {
  constexpr size_t kBound = 8;
  constexpr uint64_t kBrowserNeedMs = 20000;
  constexpr uint64_t kChurnNeedMs = 5000;
  constexpr uint64_t kStepMs = 500;
  constexpr int kMaxSteps = 600;  // 300 s on the clock
  FairLanes lanes(kBound);
  const std::vector<uint64_t> browser = {1, 2, 3, 4, 5, 6};
  for (uint64_t holder : browser) {
    lanes.Submit(holder, kProcessA, kBrowserNeedMs);
    lanes.WaitSeen([&](const FairLanes::Seen& s) { return CountIn(s.started, holder) == 1; });
    lanes.Advance(100);  // the browser's downloads start apart: which has run longest is plain
  }
  const auto isBrowser = [&](uint64_t holder) { return holder <= browser.size(); };
  const auto browserDone = [&](const FairLanes::Seen& s) {
    return std::all_of(browser.begin(), browser.end(), [&](uint64_t h) { return CountIn(s.done, h) == 1; });
  };

  // Runs of the browser's (holder, start) seen as its longest-running one at a moment the lanes were settled.
  std::set<std::pair<uint64_t, uint64_t>> longest;
  uint64_t churn = 0;
  int step = 0;
  size_t checked = 0;  // yielded runs looked at
  FairLanes::Seen seen;
  for (; step < kMaxSteps; ++step) {
    lanes.Advance(kStepMs);
    if (step % 4 == 0) {
      ++churn;
      lanes.Submit(100 + churn, kProcessC + static_cast<int32_t>(churn), kChurnNeedMs);
    }
    ASSERT_TRUE(WaitFor([&] { return lanes.Settled(); })) << "step " << step;
    seen = lanes.WaitSeen([](const FairLanes::Seen&) { return true; });
    for (; checked < seen.yieldedRuns.size(); ++checked) {
      const auto& run = seen.yieldedRuns[checked];
      EXPECT_EQ(longest.count(run), 0u) << "holder " << run.first << " gave way while it had run longest";
    }
    if (browserDone(seen)) break;
    std::vector<std::pair<uint64_t, uint64_t>> runs;  // (start, holder) of the browser's running downloads
    for (const auto& [holder, start] : seen.running) {
      if (isBrowser(holder)) runs.emplace_back(start, holder);
    }
    std::sort(runs.begin(), runs.end());
    if (runs.size() == 1 || (runs.size() > 1 && runs[0].first < runs[1].first)) {
      longest.emplace(runs[0].second, runs[0].first);
    }
  }
  ASSERT_TRUE(browserDone(seen)) << "after " << step << " steps";
  size_t browserYields = 0;
  for (uint64_t holder : browser) browserYields += CountIn(seen.yielded, holder);
  std::printf("browser's 6 downloads of 20 s ended after %.1f s with %zu processes come and gone: %zu restarts of "
              "the browser's, %zu lanes given up in all\n",
              static_cast<double>(lanes.Now()) / 1000.0, static_cast<size_t>(churn), browserYields,
              seen.yielded.size());
  EXPECT_GT(browserYields, 0u);  // the churn did take lanes from the browser

  // The churn stops: every process's download ends, each once.
  for (int more = 0; more < 200 && seen.done.size() < browser.size() + churn; ++more) {
    lanes.Advance(kStepMs);
    ASSERT_TRUE(WaitFor([&] { return lanes.Settled(); }));
    seen = lanes.WaitSeen([](const FairLanes::Seen&) { return true; });
  }
  EXPECT_EQ(seen.done.size(), browser.size() + churn);
  EXPECT_TRUE(WaitFor([&] { return lanes.Lanes() == 0; }));
}

// A browser's eight downloads (six run: its share of 8) while at most three other processes hold or want a lane at
// once, a new one coming every 2 s when fewer do: the browser's fair part never falls below 2 (8 / 4), so its two
// oldest downloads are never stopped and end at their natural time, while its younger ones give way and every
// download still ends.
TEST(FetchLaneFairness, AChurnOfProcessesNeverStopsTheOldestAsManyAsTheFairPart) {
  constexpr size_t kBound = 8;
  constexpr uint64_t kBrowserNeedMs = 20000;
  constexpr uint64_t kStepMs = 500;
  FairLanes lanes(kBound);
  const std::vector<uint64_t> browser = {1, 2, 3, 4, 5, 6, 7, 8};
  std::map<uint64_t, uint64_t> firstStart;
  for (uint64_t holder : browser) {
    lanes.Submit(holder, kProcessA, kBrowserNeedMs);
    if (holder > 6) continue;  // past the browser's share (6 of 8): it waits
    FairLanes::Seen seen =
        lanes.WaitSeen([&](const FairLanes::Seen& s) { return CountIn(s.started, holder) == 1; });
    firstStart[holder] = seen.running.at(holder);
    lanes.Advance(100);
  }
  std::map<uint64_t, uint64_t> doneAt;
  uint64_t churn = 0;
  FairLanes::Seen seen;
  for (int step = 0; step < 600 && doneAt.size() < browser.size(); ++step) {
    lanes.Advance(kStepMs);
    if (step % 4 == 0 && churn - (seen.done.size() - doneAt.size()) < 3) {
      ++churn;
      lanes.Submit(100 + churn, kProcessC + static_cast<int32_t>(churn), 5000);
    }
    ASSERT_TRUE(WaitFor([&] { return lanes.Settled(); })) << "step " << step;
    seen = lanes.WaitSeen([](const FairLanes::Seen&) { return true; });
    for (uint64_t holder : browser) {
      if (doneAt.count(holder) == 0 && CountIn(seen.done, holder) == 1) doneAt[holder] = lanes.Now();
    }
  }
  ASSERT_EQ(doneAt.size(), browser.size());
  size_t restarts = 0;
  for (uint64_t holder : browser) restarts += CountIn(seen.yielded, holder);
  std::printf("browser's 8 downloads of 20 s: 1 and 2 ended after %.1f s and %.1f s, all after %.1f s, with %zu "
              "processes come and gone and %zu restarts of the browser's\n",
              static_cast<double>(doneAt[1]) / 1000.0, static_cast<double>(doneAt[2]) / 1000.0,
              static_cast<double>(lanes.Now()) / 1000.0, static_cast<size_t>(churn), restarts);
  EXPECT_GT(restarts, 0u);  // the churn did take lanes from the browser
  for (uint64_t holder : {1, 2}) {
    EXPECT_EQ(CountIn(seen.yielded, holder), 0u) << holder;
    EXPECT_LE(doneAt[holder], firstStart[holder] + kBrowserNeedMs + kStepMs) << holder;
  }
}

// The 16 lanes held by the playlists of two processes, 12 of a browser and 4 of another, each of three scenes of
// 40 s on the clock. A page of a new process asks for a small download (1 s) every 3 s from 8 s on, and at 50 s,
// with the playlists in their second scenes, four pages of four new processes (10 s each) come at once: each
// newcomer gets a lane within kLaneYieldAfterMs and one step of the clock, playlists give way in whichever scene they
// are, and every playlist ends once, each of its scenes downloaded to its end once, in order.
TEST(FetchLaneFairness, PlaylistsOfTwoProcessesLeaveEveryNewcomerALaneAtAnyOfTheirScenes) {
  constexpr size_t kBound = 16;
  constexpr size_t kScenes = 3;
  constexpr uint64_t kSceneMs = 40000;
  constexpr uint64_t kStepMs = 500;
  FairLanes lanes(kBound);
  std::vector<uint64_t> playlists;
  for (uint64_t holder = 1; holder <= 16; ++holder) {
    lanes.Submit(holder, holder <= 12 ? kProcessA : kProcessB, kSceneMs, kScenes);
    playlists.push_back(holder);
  }
  ASSERT_TRUE(WaitFor([&] { return lanes.Settled() && lanes.Lanes() == kBound; }));

  std::map<uint64_t, uint64_t> asked;  // newcomer -> the clock when it asked
  const auto ask = [&](uint64_t needMs) {
    const uint64_t holder = 100 + asked.size();
    asked[holder] = lanes.Now();
    lanes.Submit(holder, kProcessC + static_cast<int32_t>(holder), needMs);
  };
  const auto allDone = [&](const FairLanes::Seen& s) {
    for (uint64_t holder : playlists) {
      if (CountIn(s.done, holder) != 1) return false;
    }
    for (const auto& [holder, when] : asked) {
      if (CountIn(s.done, holder) != 1) return false;
    }
    return true;
  };
  FairLanes::Seen seen;
  for (int step = 0; step < 1000; ++step) {
    lanes.Advance(kStepMs);
    const uint64_t now = lanes.Now();
    if (now >= 8000 && now <= 95000 && (now - 8000) % 3000 == 0) ask(1000);
    if (now == 50000) {
      for (int i = 0; i < 4; ++i) ask(10000);
    }
    ASSERT_TRUE(WaitFor([&] { return lanes.Settled(); })) << "step " << step;
    seen = lanes.WaitSeen([](const FairLanes::Seen&) { return true; });
    if (allDone(seen)) break;
  }
  ASSERT_TRUE(allDone(seen)) << "at " << lanes.Now() << " ms";

  uint64_t longestWait = 0;
  for (const auto& [holder, when] : asked) {
    const auto start = std::find_if(seen.starts.begin(), seen.starts.end(), [&](const auto& s) { return s.first == holder; });
    ASSERT_NE(start, seen.starts.end()) << holder;
    EXPECT_LE(start->second - when, kLaneYieldAfterMs + kStepMs) << "newcomer " << holder << " asked at " << when;
    longestWait = std::max(longestWait, start->second - when);
  }
  size_t laterScenes = 0;
  for (const auto& [holder, scene] : seen.yieldedScenes) laterScenes += scene > 0 ? 1 : 0;
  for (uint64_t holder : playlists) {
    std::vector<size_t> scenes;
    for (const auto& [which, scene] : seen.scenesDone) {
      if (which == holder) scenes.push_back(scene);
    }
    EXPECT_EQ(scenes, (std::vector<size_t>{0, 1, 2})) << holder;
  }
  std::printf("%zu newcomers waited %.1f s at most; the playlists gave way %zu times (%zu in a later scene) and all "
              "ended by %.1f s\n",
              asked.size(), static_cast<double>(longestWait) / 1000.0, seen.yieldedScenes.size(), laterScenes,
              static_cast<double>(lanes.Now()) / 1000.0);
  EXPECT_GT(laterScenes, 0u);  // they gave way past their first scene too
  EXPECT_TRUE(WaitFor([&] { return lanes.Lanes() == 0; }));
}

// Playlist loads run by the import executors on lanes of their own (a bound of 4, the test's clock), each scene after
// the first served by a server that holds the end of every answer until released, so that the playlists hold every
// lane in their second scene's download: three of process A and one of B. A page of a third process asks for one
// small import when the playlists have run 3 s: it runs while every playlist still waits for its server (one of A's
// gave way), and once the server lets go every playlist ends once, with each of its scenes imported in the order
// declared and loaded into it; the one that gave way fetched its second scene again, its first not.
class PlaylistLanes {
 public:
  PlaylistLanes()
      : m_lanes([this](CommandRecord& record, LaneContext& lane) { Run(record, lane); }, nullptr, [] { return 4u; },
                [this] { return m_nowMs.load(); }) {}
  ~PlaylistLanes() { m_lanes.Stop(); }

  // What each holder's runs ended as, in order: true for a run that gave its lane up.
  std::map<uint64_t, std::vector<bool>> Ends() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_ends;
  }
  void Submit(uint64_t holder, int32_t process, int32_t type, const std::string& url, uint32_t idOrInstance) {
    std::unique_ptr<CommandRecord> record = HolderImport(holder, process);
    record->type = type;
    record->text1 = url;
    record->station = kStation;
    record->clientWindow = static_cast<uint32_t>(holder);
    (type == JEX_COMMAND_IMPORT ? record->value : record->instance) = idOrInstance;
    m_lanes.Submit(std::move(record));
  }
  void Advance(uint64_t ms) { m_nowMs += ms; }
  size_t Yields() const { return m_lanes.Yields(); }
  JEX_Engine& Engine() { return m_rig.Engine(); }

 private:
  // As the pipeline's lanes run an import-queue command: under the importer's role, which the lane lets go while
  // it downloads.
  void Run(CommandRecord& record, LaneContext& lane) {
    {
      std::unique_lock<FairMutex> role(m_role);
      lane.role = &m_role;
      ExecuteImportQueueCommand(m_controller, record);
      lane.role = nullptr;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    m_ends[record.owner].push_back(LaneYielded());
  }

  JEX_SocketManager m_sockets;
  EngineRig m_rig;
  JEXController m_controller{&m_rig.Engine()};
  FairMutex m_role;
  std::atomic<uint64_t> m_nowMs{0};
  std::mutex m_mutex;
  std::map<uint64_t, std::vector<bool>> m_ends;
  FetchLanes m_lanes;
};

TEST(FetchLaneFairness, PlaylistsGiveWayToAThirdProcessAndStillLoadEverySceneInOrder) {
  const std::string scene = SceneBytes();
  TrickleServer held(scene, scene.size() / 2 + 1, 20ms, true);
  const std::string heldBase = "http://127.0.0.1:" + std::to_string(held.Port());
  std::map<std::string, std::string> files;  // what the quick server answers, by target
  pomly_test::LoopbackHttpServer quick{[&files](const std::string& request) {
    const size_t start = request.find(' ') + 1;
    const auto found = files.find(request.substr(start, request.find(' ', start) - start));
    if (found == files.end()) {
      return pomly_test::MakeReply("HTTP/1.1 404 Not Found", {"Content-Length: 0", "Connection: close"}, "");
    }
    return pomly_test::MakeReply("HTTP/1.1 200 OK",
                                 {"Content-Length: " + std::to_string(found->second.size()), "Connection: close"},
                                 found->second);
  }};
  const std::string quickBase = "http://127.0.0.1:" + std::to_string(quick.Port());
  const std::vector<uint64_t> playlists = {1, 2, 3, 11};  // holders; 11 is B's
  // Per playlist, its three scenes' URLs, the first from the quick server, and its instance id.
  std::map<uint64_t, std::vector<std::string>> sceneUrls;
  for (uint64_t holder : playlists) {
    const std::string name = "/p" + std::to_string(holder);
    sceneUrls[holder] = {quickBase + name + "s1.jex", heldBase + name + "s2.jex", heldBase + name + "s3.jex"};
    files[name + "s1.jex"] = scene;
    pomly_tools::PlaylistContent content;
    content.scenes = {{"1", sceneUrls[holder][0]}, {"2", sceneUrls[holder][1]}, {"3", sceneUrls[holder][2]}};
    content.tracks = {{"1", {{"0", "3", "1"}, {"3", "6", "2"}, {"6", "9", "3"}}}};
    files[name + ".xml"] = pomly_tools::WritePlaylistText(pomly_tools::BuildPlaylist(content));
  }
  files["/c.jex"] = scene;
  const auto instanceOf = [](uint64_t holder) { return static_cast<uint32_t>(0x7000 + holder); };

  PlaylistLanes lanes;
  for (uint64_t holder : playlists) {
    lanes.Submit(holder, holder < 10 ? kProcessA : kProcessB, JEX_COMMAND_PLAYLIST_LOAD,
                 quickBase + "/p" + std::to_string(holder) + ".xml", instanceOf(holder));
  }
  // Every lane is taken by a playlist in its second scene's download.
  ASSERT_TRUE(WaitFor([&] { return held.Requests() == 4; }));

  lanes.Advance(kLaneYieldAfterMs);
  const Clock::time_point asked = Clock::now();
  lanes.Submit(21, kProcessC, JEX_COMMAND_IMPORT, quickBase + "/c.jex", 0x7021);
  ASSERT_TRUE(WaitFor([&] { return lanes.Ends().count(21) != 0; }));
  std::printf("a third process's import ended %.3f s after it was asked for, the playlists' scenes still held\n",
              SecondsSince(asked));
  std::map<uint64_t, std::vector<bool>> ends = lanes.Ends();
  EXPECT_EQ(ends[21], std::vector<bool>{false});
  ASSERT_EQ(lanes.Yields(), 1u);
  uint64_t gaveWay = 0;
  for (uint64_t holder : playlists) {
    if (ends.count(holder) == 0) continue;
    EXPECT_EQ(ends[holder], std::vector<bool>{true}) << holder;  // gave way, unfinished
    gaveWay = holder;
  }
  EXPECT_TRUE(gaveWay >= 1 && gaveWay <= 3) << gaveWay;  // one of A's, the biggest holder's
  for (uint64_t holder : playlists) EXPECT_EQ(lanes.Engine().FindPlayable(instanceOf(holder)), nullptr) << holder;

  held.Release();
  ASSERT_TRUE(WaitFor([&] {
    const auto now = lanes.Ends();
    return std::all_of(playlists.begin(), playlists.end(), [&](uint64_t h) {
      return now.count(h) != 0 && !now.at(h).back();
    });
  }));
  ends = lanes.Ends();
  const std::vector<std::string> quickTargets = [&] {
    std::vector<std::string> targets;
    for (const std::string& request : quick.Requests()) {
      const size_t start = request.find(' ') + 1;
      targets.push_back(request.substr(start, request.find(' ', start) - start));
    }
    return targets;
  }();
  const std::vector<std::string> heldTargets = held.Targets();
  for (uint64_t holder : playlists) {
    const std::string name = "/p" + std::to_string(holder);
    EXPECT_EQ(ends[holder].size(), holder == gaveWay ? 2u : 1u) << holder;
    // The playlist file and the first scene once each; the second scene again after the lane was given up.
    EXPECT_EQ(std::count(quickTargets.begin(), quickTargets.end(), name + ".xml"), 1) << holder;
    EXPECT_EQ(std::count(quickTargets.begin(), quickTargets.end(), name + "s1.jex"), 1) << holder;
    std::vector<std::string> asked;
    for (const std::string& target : heldTargets) {
      if (target.rfind(name + "s", 0) == 0) asked.push_back(target);
    }
    std::vector<std::string> expected = {name + "s2.jex", name + "s3.jex"};
    if (holder == gaveWay) expected.insert(expected.begin(), name + "s2.jex");
    EXPECT_EQ(asked, expected) << holder;
    // The page's playlist is there once, with every scene it declares.
    const std::shared_ptr<JEX_IPlayableObject> playable = lanes.Engine().FindPlayable(instanceOf(holder));
    ASSERT_NE(playable, nullptr) << holder;
    auto* playlist = dynamic_cast<JEX_Playlist*>(playable.get());
    ASSERT_NE(playlist, nullptr) << holder;
    for (size_t i = 0; i < sceneUrls[holder].size(); ++i) {
      const std::string& url = sceneUrls[holder][i];
      EXPECT_NE(playlist->GetPlayables().Find(MakeInstanceId(std::to_string(i + 1), 0, Crc32OfString(url))), nullptr)
          << holder << " " << url;
    }
  }
  EXPECT_EQ(lanes.Yields(), 1u);
}

}  // namespace
