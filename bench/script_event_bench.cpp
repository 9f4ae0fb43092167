// A pointer move over an interactive scene whose handler makes one engine call: the time from the event to the
// handler's effect, with the handler run on the engine's script thread, against the anchor of the same pick and
// handler run at once on the calling thread, as the engine ran them before it had a script thread. Every wait for
// an effect is bounded: one that ends without it is reported and fails the program.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include <benchmark/benchmark.h>

#include "bench/machine_root.h"
#include "core/text_convert.h"
#include "engine/engine.h"
#include "engine/mouse_input.h"
#include "engine/script_host.h"
#include "loader/object_manager.h"
#include "loader/scene_import.h"
#include "scene/scene_instance.h"
#include "tools/scene_composer.h"

namespace {

constexpr uint32_t kStation = 1;
constexpr uint32_t kChannel = 1;
constexpr uint32_t kExternalId = 0x91C5;
constexpr uint32_t kClient = 4001;

using Clock = std::chrono::steady_clock;

// Far beyond any handler's way through the script thread: the run's own time limit is 1 s.
constexpr std::chrono::seconds kEffectWait{10};

// Each interpreter counts its own runs; the scene variable shows the last run's count.
const char* kScript = "function OnMouseMove(n) k = (k or 0) + 1 pomly_setSceneVariable('k', k) end";

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "script_event_bench: %s\n", what.c_str());
  std::exit(1);
}

// One quad that fills the view, carrying the script.
pomly_tools::SceneFileBuilder HandlerScene() {
  pomly_tools::SceneComposer composer(40000, 0x300000);
  pomly_tools::CameraSpec view;
  view.position = {0.0f, 0.0f, 10.0f};
  const int32_t camera = composer.Camera(view);
  composer.ActiveCameraIndex(0);
  const int32_t quad = composer.Quad(40.0f, 40.0f);
  composer.Container({11, 0, 0, {}, 0},
                     {{JEX_TokenType::GEOMETRY_FGL, quad},
                      {JEX_TokenType::INTERACTIVE_FUNCTION, composer.Interactive("Q", kScript)}});
  composer.Container({10, 0, 0, {}, 11});
  return composer.Compose(10, camera, 0);
}

// Made once for the program: the benchmark's function runs more than once (a first pass finds the number of
// iterations), and the interpreters' counts go on from one pass to the next.
struct Environment {
  std::unique_ptr<JEX_Engine> engine;
  std::shared_ptr<JEX_IPlayableObject> instance;
  std::unique_ptr<EngineScriptHost> host;
  std::unique_ptr<ScriptEngine> direct;
  long threadCount = 0;
  // The anchor's interpreter counts from far away, so the two counts never meet.
  long directCount = 1000000000;

  Environment() {
    const std::string root = bench_support::FreshRoot("pomly-script-event-bench-");
    setenv("POMLY_SYSROOT", root.c_str(), 1);
    engine = std::make_unique<JEX_Engine>();
    engine->StartGraphics();
    const std::string path = root + "/handler.jex";
    if (!HandlerScene().Build().WriteTo(path)) Fail("the scene could not be written");
    if (ImportSceneFile(*JexObjectManager::Instance(), Utf8ToWide(path), kStation, kExternalId) != kImportDone) {
      Fail("the scene could not be imported");
    }
    instance = engine->LoadSceneInstance(kStation, kExternalId, 1, 1);
    if (!instance) Fail("the scene could not be loaded");
    engine->AddPlayable(instance);
    engine->CreateRenderWindow(kClient, 0, 640, 360, 0, false);
    engine->CreateViewports(kClient, 1);
    {
      platform::RecursiveLock hold(engine->GetWindowLock());
      JEX_Viewport* viewport = engine->FindViewport(kClient, 0);
      viewport->stationId = kStation;
      viewport->channelId = kChannel;
      viewport->SetLayerInstance(0, instance);
    }
    engine->CommitViewportChanges(nullptr);
    // The first move enters the quad and starts the script thread; its enter handler is the empty one.
    Move(MakeMouseLParam(320, 180));
    if (!engine->WaitForPointerEvents(kEffectWait)) Fail("the first move was not handled");
    if (engine->PickAt(kClient) != "Q") Fail("the quad under the mouse was not picked");
    ScriptRunner* runner = engine->GetScriptRunner();
    if (runner == nullptr || !runner->WaitForFinishedRuns(1, kEffectWait)) Fail("the first event's run did not end");
    host = std::make_unique<EngineScriptHost>(*engine);
    direct = std::make_unique<ScriptEngine>(*host);
    if (!direct->LoadScript("k = " + std::to_string(directCount), kStation, kChannel, instance)) {
      Fail("the anchor's script failed");
    }
  }

  // A pointer move over the window, as its child window procedure hands it over.
  void Move(uint32_t lParam) {
    JEX_PointerEvent event;
    event.clientWindow = kClient;
    event.lParam = lParam;
    const uint64_t page = ScriptPageOf(0, kClient);
    if (!engine->QueuePointerEvent(ScriptClientOf(0, page), page, event)) Fail("the pointer move was dropped");
  }

  std::string Effect() {
    platform::RecursiveLock hold(engine->GetPlayables().GetLock());
    const std::shared_ptr<JEX_ISceneInstance> scene = QuerySceneInstance(instance);
    return scene ? scene->GetVariable("k") : std::string();
  }

  // Waits for the scene variable to show `expected`; fails the program when it does not within the wait.
  void AwaitEffect(const std::string& expected) {
    const Clock::time_point deadline = Clock::now() + kEffectWait;
    while (Effect() != expected) {
      if (Clock::now() >= deadline) {
        const ScriptRunner* runner = engine->GetScriptRunner();
        Fail("the handler's effect k=" + expected + " did not come within 10 s (k=" + Effect() + ", " +
             std::to_string(runner != nullptr ? runner->FinishedRuns() : 0) + " runs finished)");
      }
      std::this_thread::yield();
    }
  }
};

Environment& Env() {
  static Environment env;
  return env;
}

void BM_PointerMoveToHandlerEffect(benchmark::State& state) {
  Environment& env = Env();
  const uint32_t lParam = MakeMouseLParam(320, 180);
  double threadSeconds = 0.0;
  double directSeconds = 0.0;
  for (auto _ : state) {
    const std::string expected = std::to_string(++env.threadCount);
    const Clock::time_point start = Clock::now();
    env.Move(lParam);
    env.AwaitEffect(expected);
    const Clock::time_point handled = Clock::now();

    const std::string expectedDirect = std::to_string(++env.directCount);
    const Clock::time_point directStart = Clock::now();
    const std::string name = env.engine->PickAt(kClient);
    if (env.direct->LoadScript(kScript, kStation, kChannel, env.instance)) {
      env.direct->SetArguments({ScriptArgument::MakeText(name.c_str())});
      env.direct->CallFunction("OnMouseMove", name);
    }
    const Clock::time_point directEnd = Clock::now();
    if (env.Effect() != expectedDirect) Fail("the anchor's run had no effect");
    threadSeconds += std::chrono::duration<double>(handled - start).count();
    directSeconds += std::chrono::duration<double>(directEnd - directStart).count();
    state.SetIterationTime(std::chrono::duration<double>(handled - start).count());
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["thread_us"] = threadSeconds / n * 1e6;
  state.counters["direct_us"] = directSeconds / n * 1e6;
  state.counters["ratio"] = threadSeconds / directSeconds;
}
BENCHMARK(BM_PointerMoveToHandlerEffect)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
