// A cheap call under load: GetViewportWidth round trips to the engine program while sixteen clients each show a
// scene in a window of their own, against the same call while one client does. The ratios of the two medians and
// of the two 90th percentiles are reported; the engine program is started by its ProgID under a machine root of
// its own.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/noop_engine_server.h"
#include "core/text_convert.h"
#include "interfaces/engine_server.h"
#include "platform/bstr.h"
#include "platform/com/create_instance.h"
#include "platform/com/registration.h"
#include "platform/process.h"
#include "platform/process_info.h"
#include "platform/window.h"
#include "tools/scene_composer.h"

namespace {

using namespace platform;

constexpr int kClients = 16;
constexpr int kCalls = 2000;
// A page-sized window each: drawing sixteen of them takes the engine thread a while every frame.
constexpr uint32_t kWidth = 640;
constexpr uint32_t kHeight = 360;
// The station every client shows, far from the window handles: a window's handle is its page's station, which no
// other page may show.
constexpr uint32_t kStation = 4000000009u;
constexpr uint32_t kChannel = 9;

IJEXEngineServer* Bind() {
  CLSID clsid;
  IJEXEngineServer* engine = nullptr;
  if (CLSIDFromProgID(u"JEXEngineServer.JEXEngineServer", &clsid) != S_OK ||
      CoCreateInstance(clsid, nullptr, CLSCTX_LOCAL_SERVER, IID_IJEXEngineServer,
                       reinterpret_cast<void**>(&engine)) != S_OK) {
    return nullptr;
  }
  return engine;
}

// One client: its own connection and window, showing the scene in its one viewport.
struct Client {
  IJEXEngineServer* engine = nullptr;
  HWND window = 0;

  explicit Client(const std::string& scene) {
    engine = Bind();
    if (engine == nullptr) return;
    window = CreateWindowEx(0, "EngineLoadBench", "", WS_VISIBLE, 0, 0, kWidth, kHeight, 0);
    BSTR url = Utf8ToBstr("file://" + scene);
    BSTR name = Utf8ToBstr("shown");
    BSTR director = Utf8ToBstr("Main");
    uint32_t sceneId = 0;
    uint32_t instance = 0;
    const bool shown = engine->RegisterWindow(window, kWidth, kHeight, 0) == S_OK &&
                       engine->CreateViewport(window, 1) == S_OK &&
                       engine->SetViewportStationAndChannel(window, 0, kStation, kChannel) == S_OK &&
                       engine->CommitViewportChanges(window) == S_OK &&
                       engine->Import(window, 1, kStation, url, &sceneId) == S_OK &&
                       engine->Load(window, 1, kStation, sceneId, name, &instance) == S_OK &&
                       engine->SceneTakeIn(window, 1, kStation, kChannel, 0, instance) == S_OK &&
                       engine->StartDirector(window, 1, instance, director) == S_OK;
    SysFreeString(url);
    SysFreeString(name);
    SysFreeString(director);
    if (!shown) {
      engine->Release();
      engine = nullptr;
    }
  }
  ~Client() {
    if (engine == nullptr) return;
    engine->UnregisterWindow(window);
    engine->Release();
    DestroyWindow(window);
  }
};

struct CallTimes {
  double medianUs = 0;
  double ninetiethUs = 0;
};

// The median and the 90th percentile of one GetViewportWidth round trip of the client, in microseconds.
CallTimes TimeCalls(Client& client) {
  std::vector<double> times;
  times.reserve(kCalls);
  for (int i = 0; i < kCalls; ++i) {
    int32_t width = 0;
    const auto start = std::chrono::steady_clock::now();
    client.engine->GetViewportWidth(client.window, 0, &width);
    times.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    benchmark::DoNotOptimize(width);
  }
  std::sort(times.begin(), times.end());
  return {times[kCalls / 2], times[kCalls * 9 / 10]};
}

void BM_GetViewportWidthSixteenClientsAgainstOne(benchmark::State& state) {
  const std::string root = bench_support::FreshRoot("pomly-engine-load-");
  setenv("POMLY_SYSROOT", root.c_str(), 1);
  setenv("ALSOFT_DRIVERS", "null", 1);
  const std::string pomly = std::filesystem::path(ProgramPath()).parent_path().string() + "/../bin/Pomly";
  ProcessId pid = 0;
  int code = -1;
  if (!SpawnProcess(pomly, {"/RegServer"}, &pid) || WaitProcess(pid, 30000, &code) != WaitResult::Exited ||
      code != 0) {
    state.SkipWithError("the engine program could not be registered");
    return;
  }
  CoRegisterInterface(EngineServerInterface());
  SetServerStartTimeoutMs(30000);
  WNDCLASSEX windowClass;
  windowClass.lpfnWndProc = DefWindowProc;
  windowClass.lpszClassName = "EngineLoadBench";
  RegisterClassEx(windowClass);
  const std::string scene = root + "/shown.jex";
  if (!pomly_tools::TriggerScene(true, 0.5f).Build().WriteTo(scene)) {
    state.SkipWithError("the scene could not be written");
    return;
  }

  CallTimes one;
  CallTimes sixteen;
  uint32_t framesPerSecond = 0;
  for (auto _ : state) {
    std::vector<std::unique_ptr<Client>> clients;
    clients.push_back(std::make_unique<Client>(scene));
    if (clients[0]->engine == nullptr) {
      state.SkipWithError("the engine program could not be started");
      break;
    }
    one = TimeCalls(*clients[0]);
    while (clients.size() < kClients) {
      clients.push_back(std::make_unique<Client>(scene));
      if (clients.back()->engine == nullptr) {
        state.SkipWithError("a further client could not show its scene");
        return;
      }
    }
    sixteen = TimeCalls(*clients[0]);
    clients[0]->engine->GetFPS(&framesPerSecond);
  }
  state.counters["one_client_median_us"] = one.medianUs;
  state.counters["sixteen_clients_median_us"] = sixteen.medianUs;
  state.counters["one_client_p90_us"] = one.ninetiethUs;
  state.counters["sixteen_clients_p90_us"] = sixteen.ninetiethUs;
  state.counters["frames_per_second_sixteen"] = framesPerSecond;
  state.counters["ratio"] = one.medianUs > 0 ? sixteen.medianUs / one.medianUs : 0;
  state.counters["ratio_p90"] = one.ninetiethUs > 0 ? sixteen.ninetiethUs / one.ninetiethUs : 0;
  for (ProcessId started : TakeStartedServers()) {
    if (WaitProcess(started, 20000, &code) != WaitResult::Exited) {
      KillProcess(started);
      WaitProcess(started, 10000, &code);
    }
  }
}
BENCHMARK(BM_GetViewportWidthSixteenClientsAgainstOne)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
