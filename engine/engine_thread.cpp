// EngineThread: build, loop, stop, shut down; the engine-alive flag and the queue waits.
#include "engine/engine_thread.h"

#include "core/config.h"
#include "core/logger.h"
#include "engine/crash_dump.h"
#include "engine/update_check.h"

namespace {

std::atomic<bool> g_engineAlive{false};

}  // namespace

bool EngineAlive() { return g_engineAlive.load(); }

void SetEngineAlive(bool alive) { g_engineAlive.store(alive); }

void EngineThread::Init(EngineThreadControl& control) {
  if (control.engine.load() != nullptr) return;
  // Before anything else, so that a crash anywhere after it leaves its dump.
  if (control.writeCrashDumps) WriteCrashDumps();
  // Built here, once, explicitly: the engine is never made as a side effect of asking for it.
  auto* engine = new JEX_Engine(control.options);
  control.engine.store(engine);
  control.logWindow = std::make_unique<JEX_LogWindow>(engine);
  engine->StartGraphics();
  engine->SetLogCallback(LogMiscInfo);
  control.running.store(true);
  if (const JEX_Config* config = JEX_Config::Instance()) engine->SetSceneLimit(config->maxScene);
  SetEngineAlive(true);
  // Before the engine is announced: an end asked for at once must not be undone by this start.
  control.exit.store(false);
  control.ready.store(true);
  if (control.checkForUpdates && !IsUpdaterRunning()) {
    const bool started = control.updateCheck.Start("PomlyUpdate", [engine] {
      UpdateCheckThread(engine, PlatformUpdateCheckEnvironment());
    });
    if (!started) engine->Log("PomlyUpdate", "create PomlyUpdateThread FAILED.\n");
  }
}

uint32_t EngineThread::Run(EngineThreadControl& control) {
  Init(control);
  JEX_Engine* engine = control.engine.load();
  JEX_IEngineClock& clock = engine->Clock();
  while (control.running.load()) {
    EngineTick(*engine);
    clock.SleepMs(1);
  }
  engine->OnLoopStopped();
  while (!control.exit.load()) clock.SleepMs(1);
  engine->Shutdown();
  control.updateCheck.Join();
  control.logWindow.reset();
  return 0;
}

bool WaitForQueueEmpty(const std::function<bool()>& queueEmpty, float seconds, JEX_IEngineClock& clock) {
  const uint64_t start = clock.Milliseconds();
  const double limitMs = static_cast<double>(seconds) * 1000.0;
  while (!queueEmpty()) {
    if (seconds >= 0.0f && static_cast<double>(clock.Milliseconds() - start) >= limitMs) return false;
    clock.SleepMs(1);
  }
  return true;
}
