// One SetVariable on a channel that K windows show (K = 1, 100, 1,000), pages that never read their events: the
// time of a set, and what another page's call waits for the window lock meanwhile (a thread that takes it in a
// loop, as every client call does), each as a ratio against K = 1 measured first in the same run.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/machine_root.h"
#include "engine/engine.h"

namespace {

constexpr uint32_t kStation = 7;
constexpr uint32_t kChannel = 1;
// A value of the size the page's own SetVariable may pass, set again and again under one name.
const std::string kValue(2047, 'v');

using Clock = std::chrono::steady_clock;

struct Figures {
  double setMicros = 0.0;
  double waitMeanMicros = 0.0;
  double waitMaxMicros = 0.0;
};
// K -> its figures; K = 1 runs first and is the anchor of the others.
std::map<int64_t, Figures>& Measured() {
  static std::map<int64_t, Figures> figures;
  return figures;
}

// K tiny windows, each with one viewport on the channel; no event thread runs, so the queued changes stay queued
// and each set meets the queue's bounds, as with pages that never read.
std::unique_ptr<JEX_Engine> EngineWithWindows(int64_t windows) {
  const std::string root = bench_support::FreshRoot("pomly-setvar-bench-");
  setenv("POMLY_SYSROOT", root.c_str(), 1);
  auto engine = std::make_unique<JEX_Engine>();
  for (int64_t w = 0; w < windows; ++w) {
    const uint32_t client = 5000 + static_cast<uint32_t>(w);
    engine->CreateRenderWindow(client, 0, 4, 4, 0, false);
    engine->CreateViewports(client, 1);
    platform::RecursiveLock hold(engine->GetWindowLock());
    JEX_Viewport* viewport = engine->FindViewport(client, 0);
    if (viewport == nullptr) std::abort();
    viewport->stationId = kStation;
    viewport->channelId = kChannel;
  }
  engine->CommitViewportChanges(nullptr);
  return engine;
}

void BM_SetVariableOnAChannelOfKWindows(benchmark::State& state) {
  const int64_t windows = state.range(0);
  std::unique_ptr<JEX_Engine> engine = EngineWithWindows(windows);
  // Fill the queue to its bounds before timing: the steady state of pages that never read.
  for (int i = 0; i < 8; ++i) engine->SetVariable(kStation, kChannel, "name", kValue);

  std::atomic<bool> done{false};
  std::vector<double> waits;
  waits.reserve(1 << 20);
  std::thread probe([&] {
    while (!done.load()) {
      const Clock::time_point asked = Clock::now();
      { platform::RecursiveLock hold(engine->GetWindowLock()); }
      if (waits.size() < waits.capacity()) {
        waits.push_back(std::chrono::duration<double, std::micro>(Clock::now() - asked).count());
      }
      std::this_thread::yield();
    }
  });
  double setSeconds = 0.0;
  for (auto _ : state) {
    const Clock::time_point start = Clock::now();
    engine->SetVariable(kStation, kChannel, "name", kValue);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    setSeconds += seconds;
    state.SetIterationTime(seconds);
  }
  done.store(true);
  probe.join();

  Figures figures;
  figures.setMicros = setSeconds / static_cast<double>(state.iterations()) * 1e6;
  if (!waits.empty()) {
    double sum = 0.0;
    for (const double wait : waits) sum += wait;
    figures.waitMeanMicros = sum / static_cast<double>(waits.size());
    figures.waitMaxMicros = *std::max_element(waits.begin(), waits.end());
  }
  Measured()[windows] = figures;
  state.counters["set_us"] = figures.setMicros;
  state.counters["lock_wait_mean_us"] = figures.waitMeanMicros;
  state.counters["lock_wait_max_us"] = figures.waitMaxMicros;
  const auto anchor = Measured().find(1);
  if (anchor != Measured().end() && anchor->second.setMicros > 0.0) {
    state.counters["set_ratio"] = figures.setMicros / anchor->second.setMicros;
    if (anchor->second.waitMeanMicros > 0.0) {
      state.counters["wait_mean_ratio"] = figures.waitMeanMicros / anchor->second.waitMeanMicros;
    }
    if (anchor->second.waitMaxMicros > 0.0) {
      state.counters["wait_max_ratio"] = figures.waitMaxMicros / anchor->second.waitMaxMicros;
    }
  }
  engine.reset();
}
BENCHMARK(BM_SetVariableOnAChannelOfKWindows)
    ->Arg(1)
    ->Arg(100)
    ->Arg(1000)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

}  // namespace
