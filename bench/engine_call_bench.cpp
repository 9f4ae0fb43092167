// SetViewportLeft round trips through the engine program, started by its ProgID, against the same call to a
// component object whose methods do nothing, served in this process over the same component layer.
// Alternating batches of both; the ratio of the two times is reported.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <thread>

#include <benchmark/benchmark.h>

#include "bench/noop_engine_server.h"
#include "interfaces/engine_server.h"
#include "platform/com/channel.h"
#include "platform/com/class_objects.h"
#include "platform/com/create_instance.h"
#include "platform/com/module.h"
#include "platform/com/registration.h"
#include "platform/com/unix_socket.h"
#include "platform/message_queue.h"
#include "platform/process.h"
#include "platform/process_info.h"
#include "platform/window.h"

namespace {

using namespace platform;

using bench_support::FreshRoot;

// The no-op engine served on a thread of this process, with its client.
struct Served : bench_support::ServedNoOpEngine {
  Served() : ServedNoOpEngine("pomly-engine-call-noop-") {}
};

// The engine program under a machine root of its own, bound by its ProgID, with one window of this process
// registered and one viewport in it.
struct Program {
  IJEXEngineServer* engine = nullptr;
  HWND window = 0;

  Program() {
    setenv("POMLY_SYSROOT", FreshRoot("pomly-engine-call-").c_str(), 1);
    // No sound device is needed for viewport calls.
    setenv("ALSOFT_DRIVERS", "null", 1);
    const std::string pomly = std::filesystem::path(ProgramPath()).parent_path().string() + "/../bin/Pomly";
    ProcessId pid = 0;
    int code = -1;
    if (!SpawnProcess(pomly, {"/RegServer"}, &pid) || WaitProcess(pid, 30000, &code) != WaitResult::Exited ||
        code != 0) {
      return;
    }
    CoRegisterInterface(EngineServerInterface());
    SetServerStartTimeoutMs(30000);
    CLSID clsid;
    if (CLSIDFromProgID(u"JEXEngineServer.JEXEngineServer", &clsid) != S_OK ||
        CoCreateInstance(clsid, nullptr, CLSCTX_LOCAL_SERVER, IID_IJEXEngineServer,
                         reinterpret_cast<void**>(&engine)) != S_OK) {
      engine = nullptr;
      return;
    }
    WNDCLASSEX windowClass;
    windowClass.lpfnWndProc = DefWindowProc;
    windowClass.lpszClassName = "EngineCallBench";
    RegisterClassEx(windowClass);
    window = CreateWindowEx(0, "EngineCallBench", "", WS_VISIBLE, 0, 0, 320, 180, 0);
    if (engine->RegisterWindow(window, 320, 180, 0) != S_OK || engine->CreateViewport(window, 1) != S_OK) {
      engine->Release();
      engine = nullptr;
    }
  }
  ~Program() {
    if (engine != nullptr) {
      engine->UnregisterWindow(window);
      engine->Release();
    }
    for (ProcessId pid : TakeStartedServers()) {
      int code = 0;
      if (WaitProcess(pid, 20000, &code) != WaitResult::Exited) {
        KillProcess(pid);
        WaitProcess(pid, 10000, &code);
      }
    }
  }
};

void BM_SetViewportLeftAgainstNoOpCall(benchmark::State& state) {
  // The program is bound first: once this process serves the class itself, a bind by ProgID would reach that
  // object in-process. The no-op object then serves under a root of its own.
  static Program program;
  static Served served;
  if (program.engine == nullptr) {
    state.SkipWithError("the engine program could not be started");
    return;
  }
  constexpr int kBatches = 20;
  constexpr int kBatch = 50;
  double noOpSeconds = 0, engineSeconds = 0;
  uint32_t left = 0;
  for (auto _ : state) {
    for (int batch = 0; batch < kBatches; ++batch) {
      const auto start = std::chrono::steady_clock::now();
      for (int i = 0; i < kBatch; ++i) benchmark::DoNotOptimize(served.client->SetViewportLeft(1, 0, i));
      const auto middle = std::chrono::steady_clock::now();
      for (int i = 0; i < kBatch; ++i) {
        benchmark::DoNotOptimize(program.engine->SetViewportLeft(program.window, 0, left));
        left = (left + 1) % 100;
      }
      const auto end = std::chrono::steady_clock::now();
      noOpSeconds += std::chrono::duration<double>(middle - start).count();
      engineSeconds += std::chrono::duration<double>(end - middle).count();
    }
  }
  const double rounds = static_cast<double>(state.iterations()) * kBatches * kBatch;
  state.counters["noop_us"] = noOpSeconds / rounds * 1e6;
  state.counters["engine_us"] = engineSeconds / rounds * 1e6;
  state.counters["engine_calls_per_s"] = rounds / engineSeconds;
  state.counters["ratio"] = engineSeconds / noOpSeconds;
}
BENCHMARK(BM_SetViewportLeftAgainstNoOpCall)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
