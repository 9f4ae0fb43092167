// A client's window registered and removed while the frame loop runs on its own thread, with 500 windows of another
// client process arriving and being drawn, against the same with no other window. A renderer stands in for the
// back-end: a window's first picture (its making) costs 5 ms of work and every later one 0.2 ms. The ratio of the
// removal times (500 others / none) is reported.
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <unordered_set>

#include <benchmark/benchmark.h>

#include "bench/machine_root.h"
#include "engine/engine.h"
#include "render/api/default_factory.h"
#include "render/record/recording_graphics.h"
#include "scene/media_engine.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint32_t kOthers = 500;
constexpr auto kMaking = std::chrono::microseconds(5000);
constexpr auto kPicture = std::chrono::microseconds(200);

void Work(std::chrono::microseconds length) {
  const auto end = Clock::now() + length;
  while (Clock::now() < end) {
  }
}

// Draws nothing, in the time a software renderer takes for a small window; on the frame loop's thread alone.
class TimedRenderEngine final : public JEX_IRenderEngine {
 public:
  void Initialize() override {}
  void Shutdown() override {}
  JEX_IGraphics* GetGraphics() override { return &m_graphics; }
  int32_t DrawFrame(JEX_RenderWindow& window, JEX_Viewport&, uint32_t) override {
    m_graphics.ClearCalls();
    Work(m_drawn.insert(window.id).second ? kMaking : kPicture);
    return 0;
  }
  void SumSceneTimings(const JEX_Viewport&, float& a, float& b, float& c) override { a = b = c = 0.0f; }
  bool UploadVideoFrames() override { return false; }
  bool UploadClipVideoFrame(const std::shared_ptr<JEX_Scene>&) override { return false; }
  void ReleaseNode(const std::shared_ptr<JEX_Base>&) override {}

 private:
  JEX_RecordingGraphics m_graphics;
  std::unordered_set<uint32_t> m_drawn;
};

class TimedFactory final : public JEX_FactoryDefault {
 public:
  std::shared_ptr<JEX_IMediaEngine> CreateMediaEngine(JEX_IEngineInterface*) override {
    return std::make_shared<JEX_MediaEngineNULL>();
  }
  std::unique_ptr<JEX_IRenderEngine> CreateRenderEngine(JEX_IRenderHost&) override {
    return std::make_unique<TimedRenderEngine>();
  }
};

// Child windows and client windows are numbers only.
class NoWindows final : public JEX_IWindowSystem {
 public:
  bool PostMessage(uint32_t, uint32_t, uint32_t, uint32_t) override { return true; }
  bool DestroyWindow(uint32_t) override { return true; }
  bool SetWindowPos(uint32_t, int32_t, int32_t, uint32_t, uint32_t) override { return true; }
};

// An engine whose frame loop runs on a thread of its own, as the engine program's does.
struct RunningEngine {
  NoWindows windows;
  std::unique_ptr<JEX_Engine> engine;
  std::atomic<bool> stop{false};
  std::thread loop;

  explicit RunningEngine(uint32_t others) {
    setenv("POMLY_SYSROOT", bench_support::FreshRoot("pomly-window-removal-bench-").c_str(), 1);
    JEX_EngineOptions options;
    options.windows = &windows;
    options.makeFactory = [] { return std::make_unique<TimedFactory>(); };
    engine = std::make_unique<JEX_Engine>(options);
    engine->StartGraphics();
    // The caller's own page, drawn first in every frame.
    AddWindow(10, 1, 1);
    for (uint32_t i = 0; i < others; ++i) AddWindow(1000 + 2 * i, 1000 + 2 * i, 2);
    loop = std::thread([this] {
      while (!stop.load()) {
        engine->Tick();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
  }
  ~RunningEngine() {
    stop.store(true);
    loop.join();
    engine->Shutdown();
  }
  void AddWindow(uint32_t client, uint64_t page, int32_t process) {
    JEX_RenderWindow* window = engine->CreateRenderWindow(client, client + 1, 64, 48, 0, false);
    window->page = page;
    window->pageProcess = process;
    engine->CreateViewports(client, 1);
  }
};

// Registers a window of the caller's page and removes it, 40 times; the removals' mean time in seconds.
double RemovalSeconds(RunningEngine& running) {
  constexpr int kRounds = 40;
  double seconds = 0;
  for (int i = 0; i < kRounds; ++i) {
    running.AddWindow(20, 1, 1);
    const auto start = Clock::now();
    running.engine->RemoveRenderWindow(20);
    seconds += std::chrono::duration<double>(Clock::now() - start).count();
    // One frame at least between rounds, as a page's unregister and register are apart.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return seconds / kRounds;
}

void BM_UnregisterWith500OthersAgainstNone(benchmark::State& state) {
  double alone = 0, crowded = 0;
  for (auto _ : state) {
    {
      RunningEngine none(0);
      alone += RemovalSeconds(none);
    }
    {
      RunningEngine others(kOthers);
      crowded += RemovalSeconds(others);
    }
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["alone_us"] = alone / n * 1e6;
  state.counters["with_500_us"] = crowded / n * 1e6;
  state.counters["ratio"] = crowded / alone;
}
BENCHMARK(BM_UnregisterWith500OthersAgainstNone)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
