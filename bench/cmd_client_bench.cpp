// Command-server receiving of 64 MiB of frames over loopback: CmdClient (frame cutting, command hand-off, socket
// log) against a plain read loop of the same bytes, in reads of the same size, from the same server.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>

#include <benchmark/benchmark.h>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>

#include "net/cmd_client.h"
#include "net/socket_manager.h"
#include "platform/file.h"
#include "tests/net/cmd_test_server.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr size_t kStreamSize = 64u * 1024 * 1024;
constexpr const char* kGreeting = "[sid]bench[uid]bench[/]";

// Frames of two command lines each, repeated to the stream size.
std::shared_ptr<const std::string> MakeStream(size_t& lines) {
  // A frame is 38 bytes, so 1,766,022 whole frames fit, 67,108,836 bytes in all, and 3,532,044
  // lines are expected. No partial frame is appended.
  const std::string frame = "[cmd]SETVAR 1 speed 42;PLAY 1 intro[/]";
  auto stream = std::make_shared<std::string>();
  stream->reserve(kStreamSize + frame.size());
  while (stream->size() + frame.size() <= kStreamSize) *stream += frame;
  lines = 2 * (stream->size() / frame.size());
  return stream;
}

struct Setup {
  Setup() : folder(fs::temp_directory_path() / ("pomly-cmd-bench-" + std::to_string(Clock::now().time_since_epoch().count()))) {
    fs::create_directories(folder);
    platform::SetCurrentDirectory(folder.string());  // the socket log lands here
    stream = MakeStream(lines);
    // Created after the stream because the callback hands the stream out. It captures this, so the
    // Setup must stay at one address, which the static in TheSetup ensures. Closing at the end is
    // what lets both receivers know that they are done.
    server = std::make_unique<pomly_test::LoopbackCmdServer>(
        [this](size_t) {
          pomly_test::CmdScript script;
          script.pieces = {kGreeting};
          script.bulk = stream;
          script.closeAtEnd = true;
          return script;
        },
        std::chrono::hours(1));
  }
  ~Setup() {
    // The server goes first, while the members its callback uses still exist and before the folder
    // is deleted.
    server.reset();
    std::error_code ec;
    fs::remove_all(folder, ec);
  }

  fs::path folder;
  size_t lines = 0;
  std::shared_ptr<const std::string> stream;
  std::unique_ptr<pomly_test::LoopbackCmdServer> server;
  JEX_SocketManager sockets;
};

Setup& TheSetup() {
  static Setup setup;
  return setup;
}

double SecondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Counts the lines and wakes the benchmark when the server's close is reported.
class CountingObserver : public ICmdObserver {
 public:
  void OnServerCommand(const char*, const char*) override { ++lines; }
  void OnRegisterChannelResult(const char*, const char*, const char*, bool) override {}
  void OnConnected(const char*, const char*, const char*) override {}
  void OnDisconnected(const char*) override {
    // The flag is set under the mutex, so the change cannot slip in between the waiter's check and
    // its sleep and leave it waiting for good.
    std::lock_guard<std::mutex> lock(mutex);
    ended = true;
    changed.notify_all();
  }
  void OnStationId(uint32_t) override {}

  // Returns at once if the disconnect was already reported, and the predicate absorbs spurious
  // wakeups. There is no timeout: without a disconnect report it blocks.
  void WaitForEnd() {
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [this] { return ended; });
  }

  std::atomic<size_t> lines{0};
  std::mutex mutex;
  std::condition_variable changed;
  bool ended = false;
};

double ReceiveWithCmdClient(Setup& setup) {
  // Declared before the client, so it is destroyed after it and the client's observer pointer
  // stays valid for the client's whole life.
  CountingObserver observer;
  CmdClient client;
  client.SetObserver(&observer);
  client.SetAliveTime(0);
  // The clock starts before connecting, here and in the plain loop, so both times include the
  // connection set-up.
  const Clock::time_point start = Clock::now();
  if (!client.Connect("127.0.0.1", setup.server->PortText(), "1") || !client.StartThreads()) {
    throw std::runtime_error("CmdClient could not connect");
  }
  observer.WaitForEnd();
  const double seconds = SecondsSince(start);
  // A fast but incomplete run must not count as a result, so the lines are compared with the
  // number put into the stream.
  if (observer.lines.load() != setup.lines) throw std::runtime_error("CmdClient lost lines");
  // Deleted after the time is taken, so the removal is not measured and the next iteration does
  // not find this one's log.
  platform::DeleteFile("pomly_socket.log");
  return seconds;
}

double ReceiveWithPlainLoop(Setup& setup) {
  boost::asio::io_context io;
  boost::asio::ip::tcp::socket socket(io);
  const Clock::time_point start = Clock::now();
  socket.connect({boost::asio::ip::make_address("127.0.0.1"), setup.server->Port()});
  // The length 5 leaves out the literal's terminating zero.
  boost::asio::write(socket, boost::asio::buffer("[uid]", 5));
  char buffer[JEX_SocketManager::kReadLimit];
  size_t total = 0;
  boost::system::error_code ec;
  for (;;) {
    const size_t count = socket.read_some(boost::asio::buffer(buffer), ec);
    // Any error ends the loop, the server's normal close included; the byte count below tells a
    // full stream from a broken one.
    if (ec) break;
    total += count;
  }
  const double seconds = SecondsSince(start);
  // This loop does no parsing, so the 23 bytes of the greeting are in its count as well.
  if (total != setup.stream->size() + std::string(kGreeting).size()) throw std::runtime_error("plain loop lost bytes");
  return seconds;
}

// Each iteration receives the stream once with each reader; the iteration's time is CmdClient's.
void BM_CmdClientReceive64MiB(benchmark::State& state) {
  Setup& setup = TheSetup();
  double clientSeconds = 0;
  double plainSeconds = 0;
  for (auto _ : state) {
    const double ours = ReceiveWithCmdClient(setup);
    plainSeconds += ReceiveWithPlainLoop(setup);
    clientSeconds += ours;
    // Each iteration runs both receivers, so the time is reported by hand; measured automatically
    // it would include the plain loop.
    state.SetIterationTime(ours);
  }
  // Decimal megabytes: 64 MiB is about 67.1 MB, so five iterations give about 335.5.
  const double megabytes = static_cast<double>(kStreamSize) * static_cast<double>(state.iterations()) / 1e6;
  state.SetBytesProcessed(static_cast<int64_t>(kStreamSize) * state.iterations());
  state.counters["CmdClient_MBps"] = megabytes / clientSeconds;
  state.counters["plain_MBps"] = megabytes / plainSeconds;
  state.counters["speed_ratio"] = plainSeconds / clientSeconds;  // above 1: CmdClient is the faster
}
// UseManualTime is what makes the library take the value given to SetIterationTime.
BENCHMARK(BM_CmdClientReceive64MiB)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
