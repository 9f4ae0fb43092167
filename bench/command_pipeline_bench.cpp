// Text command lines through the controller, the queues and CommandThread (100,000 start_id lines over 64 pipes)
// against the same count through a plain mutex-guarded deque between two threads; the worker's CPU time while
// one command that is not due waits a second; and a page's commands, and the drop of a page that went, among
// 100,000 pipes held by waits against the same with none waiting.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "server/command_builders.h"
#include "server/command_pipeline.h"
#include "server/jex_controller.h"

namespace {

constexpr int kLines = 100000;
constexpr int kPipes = 64;

// The anchor: one producer, one consumer, a deque behind a mutex and a condition variable.
double PlainDequeSeconds(const std::vector<std::string>& lines) {
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<std::string> queue;
  std::atomic<int> consumed{0};
  auto start = std::chrono::steady_clock::now();
  std::thread consumer([&] {
    for (int i = 0; i < kLines; ++i) {
      std::unique_lock<std::mutex> lock(mutex);
      changed.wait(lock, [&] { return !queue.empty(); });
      std::string line = std::move(queue.front());
      queue.pop_front();
      lock.unlock();
      benchmark::DoNotOptimize(line.data());
      consumed.fetch_add(1, std::memory_order_relaxed);
    }
  });
  for (const std::string& line : lines) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      queue.push_back(line);
    }
    changed.notify_one();
  }
  consumer.join();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_StartIdLinesAgainstPlainDeque(benchmark::State& state) {
  std::vector<std::string> lines;
  lines.reserve(kLines);
  for (int i = 0; i < kLines; ++i) {
    lines.push_back("start_id|" + std::to_string(1 + i % kPipes) + "|" + std::to_string(100 + i % 7) + "|Main");
  }
  double pipelineSeconds = 0;
  double plainSeconds = 0;
  for (auto _ : state) {
    std::atomic<int> executed{0};
    JEXControllerOptions options;
    options.generalExecutor = [&executed](pomly::server::CommandRecord&) {
      executed.fetch_add(1, std::memory_order_relaxed);
    };
    JEXController controller(nullptr, std::move(options));
    auto start = std::chrono::steady_clock::now();
    for (const std::string& line : lines) controller.ExecuteCommandLine(line, false, 0);
    while (executed.load() < kLines) std::this_thread::yield();
    pipelineSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    plainSeconds += PlainDequeSeconds(lines);
  }
  const double runs = static_cast<double>(state.iterations());
  state.counters["pipeline_ms"] = pipelineSeconds / runs * 1e3;
  state.counters["plain_ms"] = plainSeconds / runs * 1e3;
  state.counters["ratio"] = pipelineSeconds / plainSeconds;
}
BENCHMARK(BM_StartIdLinesAgainstPlainDeque)->Unit(benchmark::kMillisecond)->Iterations(3);

// The anchor is the wall time of the wait: the ratio is the share of one core the workers burn while nothing is
// due (a busy scan would be near 1).
void BM_WorkerCpuWhileACommandWaits(benchmark::State& state) {
  double cpuSeconds = 0;
  double wallSeconds = 0;
  for (auto _ : state) {
    std::mutex mutex;
    std::condition_variable changed;
    int executed = 0;
    JEXControllerOptions options;
    options.generalExecutor = [&](pomly::server::CommandRecord&) {
      std::lock_guard<std::mutex> lock(mutex);
      ++executed;
      changed.notify_all();
    };
    JEXController controller(nullptr, std::move(options));
    controller.ExecuteCommandLine("wait|3|1.0", false, 0);
    controller.ExecuteCommandLine("start_id|3|100|Main", false, 0);  // not due until the wait ends
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [&] { return executed >= 1; });  // the WAIT itself ran
    // The measuring thread sleeps on the condition variable, so the process time is the workers'.
    const std::clock_t cpuStart = std::clock();
    const auto start = std::chrono::steady_clock::now();
    changed.wait(lock, [&] { return executed >= 2; });
    wallSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    cpuSeconds += static_cast<double>(std::clock() - cpuStart) / CLOCKS_PER_SEC;
  }
  const double runs = static_cast<double>(state.iterations());
  state.counters["cpu_ms"] = cpuSeconds / runs * 1e3;
  state.counters["wall_ms"] = wallSeconds / runs * 1e3;
  state.counters["ratio"] = cpuSeconds / wallSeconds;
}
BENCHMARK(BM_WorkerCpuWhileACommandWaits)->Unit(benchmark::kMillisecond)->Iterations(2);

// What a page's commands and a page's going cost with `waiting` of the engine's own pipes held by long waits and
// the page's 1,024 pipes waiting too: the time from a call to the run of its command (each queued once the one
// before has run), and the drop of the page's pipes.
struct AmongWaits {
  double commandMs = 0;
  double dropMs = 0;
};

AmongWaits MeasureAmongWaits(uint32_t waiting) {
  using pomly::server::CommandArgs;
  using pomly::server::CommandPipeline;
  using pomly::server::CommandRecord;
  using pomly::server::PipeKey;
  constexpr int kCommands = 2000;
  constexpr uint64_t kPage = 7;
  constexpr uint64_t kOther = 8;
  std::mutex mutex;
  std::condition_variable changed;
  int executed = 0;
  CommandPipeline pipeline;
  auto run = [&](CommandRecord& record) {
    if (record.type == pomly::server::JEX_COMMAND_WAIT) return;
    std::lock_guard<std::mutex> lock(mutex);
    ++executed;
    changed.notify_all();
  };
  pipeline.Start(run, run);
  const auto queue = [&](const PipeKey& pipe, int32_t type, uint64_t owner) {
    CommandArgs args;
    args.text1 = "Main";
    args.seconds = 3600.0;
    auto record = pomly::server::MakeCommand(pipeline, pipe, type, args, owner);
    if (record) pipeline.Push(std::move(record));
  };
  for (uint32_t n = 0; n < waiting; ++n) queue(PipeKey(0x10000 + n), pomly::server::JEX_COMMAND_WAIT, 0);
  for (uint32_t n = 0; n < pomly::server::kMaxPipesPerConnection; ++n) {
    queue(PipeKey::Client(0x400000, n), pomly::server::JEX_COMMAND_WAIT, kPage);
  }
  while (pipeline.WaitingPipes() < waiting + pomly::server::kMaxPipesPerConnection) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  AmongWaits result;
  const auto start = std::chrono::steady_clock::now();
  for (int i = 1; i <= kCommands; ++i) {
    queue(PipeKey::Client(0x500000, 1), pomly::server::JEX_COMMAND_START, kOther);
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [&] { return executed >= i; });
  }
  result.commandMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count() /
                     kCommands;
  const auto dropStart = std::chrono::steady_clock::now();
  pipeline.DropOwnerCommandsEverywhere(kPage);
  result.dropMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - dropStart).count();
  pipeline.Stop();
  return result;
}

void BM_PageAmongWaitingPipes(benchmark::State& state) {
  AmongWaits alone;
  AmongWaits among;
  for (auto _ : state) {
    const AmongWaits a = MeasureAmongWaits(0);
    const AmongWaits b = MeasureAmongWaits(100000);
    alone.commandMs += a.commandMs;
    alone.dropMs += a.dropMs;
    among.commandMs += b.commandMs;
    among.dropMs += b.dropMs;
  }
  const double runs = static_cast<double>(state.iterations());
  state.counters["command_ms"] = among.commandMs / runs;
  state.counters["command_ratio"] = among.commandMs / alone.commandMs;
  state.counters["drop_ms"] = among.dropMs / runs;
  state.counters["drop_ratio"] = among.dropMs / alone.dropMs;
}
BENCHMARK(BM_PageAmongWaitingPipes)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
