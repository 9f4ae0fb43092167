// A no-op component call against a raw socketpair ping-pong of the same frames.
// The call goes proxy, socket, server I/O thread, main thread, stub and back; the ratio of the two times is
// reported.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <thread>

#include <benchmark/benchmark.h>

#include "bench/noop_engine_server.h"
#include "interfaces/engine_server.h"
#include "platform/com/channel.h"
#include "platform/com/class_objects.h"
#include "platform/com/frame.h"
#include "platform/com/module.h"
#include "platform/com/unix_socket.h"

namespace {

using namespace platform;

// The no-op engine served on a thread of this process, with its client.
struct Served : bench_support::ServedNoOpEngine {
  Served() : ServedNoOpEngine("pomly-com-bench-") {}
};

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
  static Served served;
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

}  // namespace
