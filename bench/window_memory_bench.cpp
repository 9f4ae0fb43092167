// What a client window costs the engine program and how long a browser's worth of windows takes to come: the
// engine's resident memory per window of 4 x 4 and of 160 x 160 (64 windows of one process, four connections of
// sixteen), reported as a ratio to the bytes of the window's picture, and the time from the first of 200 windows
// of 160 x 160 being registered to the last one's first frame, reported as a ratio to 200 cheap calls made in the
// same run; then the engine's size before, with and after a browser's 200 pages of 64 x 64, three rounds. The
// engine program is started by its ProgID under a machine root of its own.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/machine_root.h"
#include "interfaces/engine_server.h"
#include "platform/com/create_instance.h"
#include "platform/com/registration.h"
#include "platform/process.h"
#include "platform/process_info.h"
#include "platform/surface.h"
#include "platform/window.h"

namespace {

using namespace platform;
using Clock = std::chrono::steady_clock;

constexpr size_t kWindowsPerConnection = 16;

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

uint64_t ResidentKiB(ProcessId pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::strtoull(line.c_str() + 6, nullptr, 10);
  }
  return 0;
}

// How many window surfaces of the session hold a frame of width x height.
size_t DrawnSurfaces(int32_t width, int32_t height) {
  const std::filesystem::path folder = std::filesystem::path(WindowSurfacePath(1)).parent_path();
  size_t drawn = 0;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    const unsigned long handle = std::strtoul(entry.path().filename().c_str(), nullptr, 10);
    if (handle == 0) continue;
    SurfaceReader reader;
    std::vector<uint32_t> pixels;
    int32_t w = 0, h = 0;
    uint64_t frame = 0;
    if (reader.Open(static_cast<HWND>(handle)) && reader.ReadFrame(&pixels, &w, &h, &frame) && w == width &&
        h == height && frame >= 1) {
      ++drawn;
    }
  }
  return drawn;
}

template <typename Predicate>
bool WaitUntil(Predicate done, std::chrono::seconds limit) {
  for (const auto deadline = Clock::now() + limit; Clock::now() < deadline;) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return done();
}

// The windows of one page each: connections of sixteen windows, as a browser's pages would bind them.
struct Pages {
  std::vector<IJEXEngineServer*> connections;
  std::vector<std::pair<IJEXEngineServer*, HWND>> windows;

  bool Register(size_t count, uint32_t width, uint32_t height, size_t perConnection = kWindowsPerConnection) {
    for (size_t i = 0; i < count; ++i) {
      if (i % perConnection == 0) {
        connections.push_back(Bind());
        if (connections.back() == nullptr) return false;
      }
      const HWND hwnd = CreateWindowEx(0, "WindowMemoryBench", "", WS_VISIBLE, 0, 0, width, height, 0);
      if (connections.back()->RegisterWindow(hwnd, width, height, 0) != S_OK) return false;
      windows.emplace_back(connections.back(), hwnd);
    }
    return true;
  }
  ~Pages() {
    for (auto& [engine, hwnd] : windows) {
      if (engine != nullptr) engine->UnregisterWindow(hwnd);
      DestroyWindow(hwnd);
    }
    for (IJEXEngineServer* engine : connections) {
      if (engine != nullptr) engine->Release();
    }
  }
};

struct Engine {
  ProcessId pid = 0;
  IJEXEngineServer* anchor = nullptr;
  HWND anchorWindow = 0;

  bool Start(const char* prefix) {
    const std::string root = bench_support::FreshRoot(prefix);
    setenv("POMLY_SYSROOT", root.c_str(), 1);
    setenv("ALSOFT_DRIVERS", "null", 1);
    const std::string pomly = std::filesystem::path(ProgramPath()).parent_path().string() + "/../bin/Pomly";
    int code = -1;
    if (!SpawnProcess(pomly, {"/RegServer"}, &pid) || WaitProcess(pid, 30000, &code) != WaitResult::Exited ||
        code != 0) {
      return false;
    }
    CoRegisterInterface(EngineServerInterface());
    SetServerStartTimeoutMs(30000);
    WNDCLASSEX windowClass;
    windowClass.lpfnWndProc = DefWindowProc;
    windowClass.lpszClassName = "WindowMemoryBench";
    RegisterClassEx(windowClass);
    // Another page, there before and after: the engine's graphics are started by it, not by the windows measured.
    anchor = Bind();
    if (anchor == nullptr) return false;
    anchorWindow = CreateWindowEx(0, "WindowMemoryBench", "", WS_VISIBLE, 0, 0, 200, 120, 0);
    if (anchor->RegisterWindow(anchorWindow, 200, 120, 0) != S_OK) return false;
    const std::vector<ProcessId> started = TakeStartedServers();
    if (started.size() != 1) return false;
    pid = started[0];
    return WaitUntil([] { return DrawnSurfaces(200, 120) == 1; }, std::chrono::seconds(60));
  }
  // The resident set once the engine has settled: the smallest of a few readings over a second.
  uint64_t SettledKiB() const {
    uint64_t least = UINT64_MAX;
    for (int i = 0; i < 10; ++i) {
      least = std::min(least, ResidentKiB(pid));
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return least;
  }
  ~Engine() {
    if (anchor != nullptr) {
      anchor->UnregisterWindow(anchorWindow);
      anchor->Release();
    }
    int code = -1;
    for (ProcessId started : TakeStartedServers()) {
      if (WaitProcess(started, 20000, &code) != WaitResult::Exited) KillProcess(started);
    }
    if (pid != 0 && WaitProcess(pid, 20000, &code) != WaitResult::Exited) {
      KillProcess(pid);
      WaitProcess(pid, 10000, &code);
    }
  }
};

// KiB the engine grows by per window of width x height, 64 of them drawn.
double KiBPerWindow(Engine& engine, uint32_t width, uint32_t height, bool* ok) {
  constexpr size_t kWindows = 64;
  const auto w = static_cast<int32_t>(width);
  const auto h = static_cast<int32_t>(height);
  const uint64_t before = engine.SettledKiB();
  uint64_t with = 0;
  {
    Pages pages;
    *ok = pages.Register(kWindows, width, height) &&
          WaitUntil([&] { return DrawnSurfaces(w, h) == kWindows; }, std::chrono::seconds(300));
    with = engine.SettledKiB();
  }
  // Their surfaces go with them, so the next count of drawn windows starts from none.
  *ok = *ok && WaitUntil([&] { return DrawnSurfaces(w, h) == 0; }, std::chrono::seconds(60));
  return with > before ? static_cast<double>(with - before) / kWindows : 0.0;
}

void BM_WindowMemoryAndTwoHundredWindows(benchmark::State& state) {
  Engine engine;
  if (!engine.Start("pomly-window-memory-bench-")) {
    state.SkipWithError("the engine program could not be started");
    return;
  }
  double small = 0;
  double page = 0;
  double makeMs = 0;
  double callsMs = 0;
  for (auto _ : state) {
    bool ok = false;
    small = KiBPerWindow(engine, 4, 4, &ok);
    if (ok) page = KiBPerWindow(engine, 160, 160, &ok);
    if (!ok) {
      state.SkipWithError("the windows were not all drawn");
      return;
    }
    // The anchor: as many cheap calls as windows made.
    auto start = Clock::now();
    for (int i = 0; i < 200; ++i) {
      uint32_t fps = 0;
      engine.anchor->GetFPS(&fps);
    }
    callsMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    Pages pages;
    start = Clock::now();
    if (!pages.Register(200, 160, 160) ||
        !WaitUntil([] { return DrawnSurfaces(160, 160) == 200; }, std::chrono::seconds(600))) {
      state.SkipWithError("the 200 windows were not all drawn");
      return;
    }
    makeMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  }
  // A browser's 200 pages, each a connection with a window of 64 x 64, come and go three times.
  const uint64_t before = engine.SettledKiB();
  state.counters["rounds_before_mib"] = static_cast<double>(before) / 1024;
  for (int round = 1; round <= 3; ++round) {
    uint64_t with = 0;
    {
      Pages pages;
      if (!pages.Register(200, 64, 64, 1) ||
          !WaitUntil([] { return DrawnSurfaces(64, 64) == 200; }, std::chrono::seconds(600))) {
        state.SkipWithError("the pages were not all drawn");
        return;
      }
      with = engine.SettledKiB();
    }
    WaitUntil([] { return DrawnSurfaces(64, 64) == 0; }, std::chrono::seconds(120));
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const std::string name = "round" + std::to_string(round);
    state.counters[name + "_with_mib"] = static_cast<double>(with) / 1024;
    state.counters[name + "_after_mib"] = static_cast<double>(engine.SettledKiB()) / 1024;
  }
  // A window's picture: four bytes a pixel.
  state.counters["kib_per_window_4x4"] = small;
  state.counters["kib_per_window_160x160"] = page;
  state.counters["ratio_160x160_to_its_picture"] = page * 1024.0 / (160.0 * 160.0 * 4.0);
  state.counters["ratio_4x4_to_160x160"] = page > 0 ? small / page : 0;
  state.counters["make_200_windows_ms"] = makeMs;
  state.counters["ratio_make_200_to_200_calls"] = callsMs > 0 ? makeMs / callsMs : 0;
}
BENCHMARK(BM_WindowMemoryAndTwoHundredWindows)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
