// Frames per page per second of one process's 1, 20 and 200 pages beside one page of another process, each page a
// window whose drawing takes 1 ms of real work; the ratio is against the same process with 1 page, measured in the
// same run.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/machine_root.h"
#include "engine/engine.h"
#include "render/api/default_factory.h"
#include "render/api/render_engine.h"
#include "render/record/recording_graphics.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kWindowWork = std::chrono::microseconds(1000);
constexpr auto kMeasured = std::chrono::seconds(3);

// Draws each viewport by spinning for kWindowWork (a small window on a software renderer) and counts the frames
// each window was drawn in.
class SpinningRenderEngine final : public JEX_IRenderEngine {
 public:
  void Initialize() override {}
  void Shutdown() override {}
  JEX_IGraphics* GetGraphics() override { return &m_graphics; }
  int32_t DrawFrame(JEX_RenderWindow& window, JEX_Viewport&, uint32_t) override {
    const auto until = Clock::now() + kWindowWork;
    while (Clock::now() < until) {
    }
    ++frames[window.clientWindow];
    return 1;
  }
  void SumSceneTimings(const JEX_Viewport&, float& a, float& b, float& c) override { a = b = c = 0.0f; }
  bool UploadVideoFrames() override {
    m_graphics.ClearCalls();
    return false;
  }
  bool UploadClipVideoFrame(const std::shared_ptr<JEX_Scene>&) override { return false; }
  void ReleaseNode(const std::shared_ptr<JEX_Base>&) override {}

  std::map<uint32_t, uint64_t> frames;

 private:
  JEX_RecordingGraphics m_graphics;
};

SpinningRenderEngine* g_renderEngine = nullptr;

class SpinningFactory final : public JEX_FactoryDefault {
 public:
  std::unique_ptr<JEX_IRenderEngine> CreateRenderEngine(JEX_IRenderHost&) override {
    auto made = std::make_unique<SpinningRenderEngine>();
    g_renderEngine = made.get();
    return made;
  }
};

struct PageFrames {
  double leastPerSecond = 0.0;
  double medianPerSecond = 0.0;
  double otherPerSecond = 0.0;
};

// One engine with `pages` pages of one process and one page of another, each a window of one viewport; frames
// counted over kMeasured after a second of frames.
PageFrames Measure(uint32_t pages) {
  const std::string root = bench_support::FreshRoot("pomly-page-turns-bench-");
  setenv("POMLY_SYSROOT", root.c_str(), 1);
  JEX_EngineOptions options;
  options.makeFactory = [] { return std::make_unique<SpinningFactory>(); };
  auto engine = std::make_unique<JEX_Engine>(options);
  engine->StartGraphics();
  constexpr uint32_t kOther = 1000;
  const auto add = [&](uint32_t client, uint64_t page, int32_t process) {
    JEX_RenderWindow* window = engine->CreateRenderWindow(client, 0, 32, 18, 0, false);
    engine->CreateViewports(client, 1);
    window->page = page;
    window->pageProcess = process;
  };
  add(kOther, 1, 5);
  for (uint32_t i = 0; i < pages; ++i) add(2000 + i, 100 + i, 7);
  const auto run = [&](Clock::duration length) {
    for (const auto end = Clock::now() + length; Clock::now() < end;) EngineTick(*engine);
  };
  run(std::chrono::seconds(1));
  const std::map<uint32_t, uint64_t> before = g_renderEngine->frames;
  const auto start = Clock::now();
  run(kMeasured);
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  std::vector<double> perSecond;
  for (uint32_t i = 0; i < pages; ++i) {
    const uint32_t client = 2000 + i;
    const auto was = before.find(client);
    perSecond.push_back(static_cast<double>(g_renderEngine->frames[client] - (was == before.end() ? 0 : was->second)) /
                        seconds);
  }
  std::sort(perSecond.begin(), perSecond.end());
  PageFrames result;
  result.leastPerSecond = perSecond.front();
  result.medianPerSecond = perSecond[perSecond.size() / 2];
  const auto otherBefore = before.find(kOther);
  result.otherPerSecond =
      static_cast<double>(g_renderEngine->frames[kOther] - (otherBefore == before.end() ? 0 : otherBefore->second)) /
      seconds;
  engine->RemoveRenderWindow(kOther);
  for (uint32_t i = 0; i < pages; ++i) engine->RemoveRenderWindow(2000 + i);
  EngineTick(*engine);
  engine->Shutdown();
  return result;
}

void BM_FramesPerPage(benchmark::State& state) {
  const uint32_t pages = static_cast<uint32_t>(state.range(0));
  PageFrames anchor, measured;
  for (auto _ : state) {
    anchor = Measure(1);
    measured = Measure(pages);
    state.SetIterationTime(std::chrono::duration<double>(kMeasured).count());
  }
  state.counters["page_fps_least"] = measured.leastPerSecond;
  state.counters["page_fps_median"] = measured.medianPerSecond;
  state.counters["other_fps"] = measured.otherPerSecond;
  state.counters["anchor_page_fps"] = anchor.medianPerSecond;
  // Frames a page gets with this many pages in its process over what the one page gets alone in it.
  state.counters["ratio_median"] = measured.medianPerSecond / anchor.medianPerSecond;
  state.counters["ratio_least"] = measured.leastPerSecond / anchor.medianPerSecond;
}
BENCHMARK(BM_FramesPerPage)->Arg(1)->Arg(20)->Arg(200)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
