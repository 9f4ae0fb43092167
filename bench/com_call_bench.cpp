// A no-op component call against a raw socketpair ping-pong of the same frames.
// The call goes proxy, socket, server I/O thread, main thread, stub and back; the ratio of the two times is
// reported. Also the same call while 1,000 idle connections are open against it while none is, and a full server's
// refusal of a new connection while it holds 2,000 against one while it holds 64.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <thread>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/noop_engine_server.h"
#include "interfaces/engine_server.h"
#include "platform/com/channel.h"
#include "platform/com/class_objects.h"
#include "platform/com/frame.h"
#include "platform/com/module.h"
#include "platform/com/unix_socket.h"
#include "platform/com/wire.h"
#include "platform/process.h"

namespace {

using namespace platform;

// The no-op engine served on a thread of this process, with its client.
struct Served : bench_support::ServedNoOpEngine {
  Served() : ServedNoOpEngine("pomly-com-bench-") {}
};
// One per process: the class is served once.
Served& Server() {
  // The server takes as many connections as its descriptors leave room for.
  RaiseOpenFileLimit();
  static Served served;
  return served;
}

// The frames of one UnlockVarChange call and its reply.
std::vector<uint8_t> CallFrame() {
  const uint8_t body[8] = {0xCF, 0x07, 0, 0, 42, 0, 0, 0};
  std::vector<uint8_t> bytes;
  AppendFrame(bytes, FrameKind::Call, 1, body, sizeof(body));
  return bytes;
}
std::vector<uint8_t> ReplyFrame() {
  const uint8_t body[5] = {0, 0, 0, 0, 1};
  std::vector<uint8_t> bytes;
  AppendFrame(bytes, FrameKind::Reply, 1, body, sizeof(body));
  return bytes;
}

bool ReceiveExactly(int fd, uint8_t* buffer, size_t size) {
  while (size != 0) {
    const int64_t got = com_socket::Receive(fd, buffer, size);
    if (got <= 0) return false;
    buffer += got;
    size -= static_cast<size_t>(got);
  }
  return true;
}

void BM_NoOpCallAgainstRawPingPong(benchmark::State& state) {
  Served& served = Server();
  int a = -1, b = -1;
  com_socket::MakeSocketPair(a, b);
  const std::vector<uint8_t> call = CallFrame();
  const std::vector<uint8_t> reply = ReplyFrame();
  std::thread echo([&] {
    std::vector<uint8_t> in(call.size());
    while (ReceiveExactly(b, in.data(), in.size())) com_socket::SendAll(b, reply.data(), reply.size());
  });
  // Short alternating batches, so both sides see the same load on the machine.
  constexpr int kBatches = 20;
  constexpr int kBatch = 100;
  double rawSeconds = 0, callSeconds = 0;
  std::vector<uint8_t> in(reply.size());
  for (auto _ : state) {
    for (int batch = 0; batch < kBatches; ++batch) {
      auto start = std::chrono::steady_clock::now();
      for (int i = 0; i < kBatch; ++i) {
        com_socket::SendAll(a, call.data(), call.size());
        ReceiveExactly(a, in.data(), in.size());
      }
      auto middle = std::chrono::steady_clock::now();
      for (int i = 0; i < kBatch; ++i) benchmark::DoNotOptimize(served.client->UnlockVarChange(42));
      auto end = std::chrono::steady_clock::now();
      rawSeconds += std::chrono::duration<double>(middle - start).count();
      callSeconds += std::chrono::duration<double>(end - middle).count();
    }
  }
  com_socket::Shutdown(a);
  echo.join();
  com_socket::Close(a);
  com_socket::Close(b);
  const double rounds = static_cast<double>(state.iterations()) * kBatches * kBatch;
  state.counters["raw_us"] = rawSeconds / rounds * 1e6;
  state.counters["call_us"] = callSeconds / rounds * 1e6;
  state.counters["ratio"] = callSeconds / rawSeconds;
}
BENCHMARK(BM_NoOpCallAgainstRawPingPong)->Unit(benchmark::kMillisecond)->Iterations(10);

// An idle connection after its Create, held open by a socket of its own (no thread on this side).
int OpenIdleConnection() {
  int fd = -1;
  if (com_socket::Connect(ClassSocketPath(CLSID_JEXEngineServer), fd) != com_socket::ConnectResult::Connected) {
    return -1;
  }
  WireWriter body;
  body.PutGuid(IID_IJEXEngineServer);
  std::vector<uint8_t> create;
  AppendFrame(create, FrameKind::Create, 0, body.Bytes().data(), body.Bytes().size());
  uint8_t reply[13];
  if (!com_socket::SendAll(fd, create.data(), create.size()) || !ReceiveExactly(fd, reply, sizeof(reply))) {
    com_socket::Close(fd);
    return -1;
  }
  return fd;
}

// The median time of one call over batches of calls, after a few calls that warm the path.
double MedianCallSeconds(IJEXEngineServer* client) {
  constexpr int kBatches = 21;
  constexpr int kBatch = 100;
  for (int i = 0; i < kBatch; ++i) benchmark::DoNotOptimize(client->UnlockVarChange(42));
  std::vector<double> batches;
  for (int batch = 0; batch < kBatches; ++batch) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kBatch; ++i) benchmark::DoNotOptimize(client->UnlockVarChange(42));
    batches.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / kBatch);
  }
  std::nth_element(batches.begin(), batches.begin() + kBatches / 2, batches.end());
  return batches[kBatches / 2];
}

void BM_NoOpCallWithAThousandIdleConnectionsAgainstNone(benchmark::State& state) {
  constexpr size_t kIdle = 1000;
  Served& served = Server();
  double aloneSeconds = 0, besideSeconds = 0;
  size_t opened = 0;
  for (auto _ : state) {
    aloneSeconds += MedianCallSeconds(served.client);
    std::vector<int> idle;
    for (size_t i = 0; i < kIdle; ++i) {
      const int fd = OpenIdleConnection();
      if (fd >= 0) idle.push_back(fd);
    }
    opened = idle.size();
    besideSeconds += MedianCallSeconds(served.client);
    for (int fd : idle) com_socket::Close(fd);
    // The server lets them go before the next round measures it alone.
    std::this_thread::sleep_for(std::chrono::seconds(1));
  }
  const double rounds = static_cast<double>(state.iterations());
  state.counters["idle_connections"] = static_cast<double>(opened);
  state.counters["alone_us"] = aloneSeconds / rounds * 1e6;
  state.counters["beside_us"] = besideSeconds / rounds * 1e6;
  state.counters["ratio"] = besideSeconds / aloneSeconds;
}
BENCHMARK(BM_NoOpCallWithAThousandIdleConnectionsAgainstNone)->Unit(benchmark::kMillisecond)->Iterations(6);

// A new connection's Create answered: its result, and the socket (closed unless the Create succeeded).
HRESULT NewConnection(int& fd) {
  fd = -1;
  if (com_socket::Connect(ClassSocketPath(CLSID_JEXEngineServer), fd) != com_socket::ConnectResult::Connected) {
    return E_FAIL;
  }
  WireWriter body;
  body.PutGuid(IID_IJEXEngineServer);
  std::vector<uint8_t> create;
  AppendFrame(create, FrameKind::Create, 0, body.Bytes().data(), body.Bytes().size());
  uint8_t reply[13];
  HRESULT hr = E_FAIL;
  // A refusal may come, and the socket close, before the Create is sent: the answer is read whatever the send did.
  com_socket::SendAll(fd, create.data(), create.size());
  if (ReceiveExactly(fd, reply, sizeof(reply))) {
    hr = static_cast<HRESULT>(static_cast<uint32_t>(reply[9]) | static_cast<uint32_t>(reply[10]) << 8 |
                              static_cast<uint32_t>(reply[11]) << 16 | static_cast<uint32_t>(reply[12]) << 24);
  }
  if (FAILED(hr)) com_socket::Close(std::exchange(fd, -1));
  return hr;
}

// What a full server's refusal of a newcomer of the process holding the most (a storm's connect) costs while it
// holds 2,000 connections, against the same while it holds 64: a server that went over its connections for each
// new one refused the slower the more it held.
void BM_RefusalByAFullServerOfTwoThousandAgainstSixtyFour(benchmark::State& state) {
  constexpr int kRefusals = 500;
  Served& served = Server();
  (void)served;
  // The server is filled to `bound` by this process, then refuses kRefusals more: the mean time of one refusal.
  const auto refusalSeconds = [](uint32_t bound, size_t& held, int& refused) {
    SetMaxServerConnections(bound);
    std::vector<int> open;
    for (int fd = -1; open.size() < bound && SUCCEEDED(NewConnection(fd));) open.push_back(fd);
    held = open.size();
    refused = 0;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kRefusals; ++i) {
      int fd = -1;
      const HRESULT hr = NewConnection(fd);
      if (hr == E_OUTOFMEMORY) ++refused;
      if (fd >= 0) com_socket::Close(fd);
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    for (int fd : open) com_socket::Close(fd);
    SetMaxServerConnections(kDefaultMaxServerConnections);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    return seconds / kRefusals;
  };
  double fewSeconds = 0, manySeconds = 0;
  size_t few = 0, many = 0;
  int refusedFew = 0, refusedMany = 0;
  for (auto _ : state) {
    fewSeconds += refusalSeconds(64, few, refusedFew);
    manySeconds += refusalSeconds(2000, many, refusedMany);
  }
  const double rounds = static_cast<double>(state.iterations());
  state.counters["held_few"] = static_cast<double>(few);
  state.counters["held_many"] = static_cast<double>(many);
  state.counters["refused_few"] = refusedFew;
  state.counters["refused_many"] = refusedMany;
  state.counters["few_us"] = fewSeconds / rounds * 1e6;
  state.counters["many_us"] = manySeconds / rounds * 1e6;
  state.counters["ratio"] = manySeconds / fewSeconds;
}
BENCHMARK(BM_RefusalByAFullServerOfTwoThousandAgainstSixtyFour)->Unit(benchmark::kMillisecond)->Iterations(4);

}  // namespace
