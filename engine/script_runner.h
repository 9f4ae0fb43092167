// ScriptRunner: the engine's script thread, which runs every scene script, its bounded queue and its watchdog.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "engine/script_engine.h"

class JEX_InteractiveFunc;

// One handler run, handed over by the thread that picked: the object's script, run whole, then its handler.
struct ScriptJob {
  std::shared_ptr<JEX_InteractiveFunc> function;
  std::string handler;
  // The picked object's name: the handler's one argument and the name pushed with what the script posts.
  std::string argument;
  uint32_t stationId = 0;
  uint32_t channelId = 0;
  std::shared_ptr<JEX_IPlayableObject> instance;
  // The window the event came through, with its key state and packed position at that moment: the mouse messages
  // the script posts to that window carry them.
  uint32_t clientWindow = 0;
  uint32_t keyState = 0;
  uint32_t lParam = 0;

  // What the job holds of its own, for the queue's bound.
  size_t Bytes() const { return sizeof(ScriptJob) + handler.size() + argument.size(); }
};

struct ScriptRunnerLimits {
  // Jobs waiting for the script thread, per scene instance and in all. Scenes are served in turn, one job each, so
  // a job waits for the run under way and at most one job of each other scene with jobs waiting, however many
  // those have. A job past its scene's bound is dropped; past a bound in all, the scene with the most jobs waiting
  // gives up its newest one, unless no scene has more than the job's own, whose job is then dropped: what one
  // scene sends never pushes out a smaller share of another's.
  // A drag across two objects alone is five events (enter, down, leave, up, enter) that may come faster than the
  // thread runs them: a scene's share holds a few such bursts, so ordinary input is never dropped.
  size_t sceneJobs = 16;
  size_t queueJobs = 64;
  size_t queueBytes = 1u << 20;
  // How long past a run's time limit (after it was interrupted) the watchdog still waits before it gives the
  // thread up and starts another.
  std::chrono::milliseconds grace{250};
  // Given-up threads that have not ended yet; while this many are out, scripts wait for one of them to end.
  size_t givenUpThreads = 4;
  // The stack of each script thread.
  size_t stackBytes = 16u << 20;
  ScriptLimits script;
};

// Runs the scene scripts on a thread of its own, so that no thread serving clients ever runs or waits for Lua.
// Submit never waits for a script. Threads start with the first job. The runner's lock is a leaf; a script
// thread's gate (held around each engine function) comes before every engine lock, and Stop, the one that waits
// for it, holds no engine lock.
class ScriptRunner {
 public:
  explicit ScriptRunner(JEX_IScriptHost& host, ScriptRunnerLimits limits = {});
  // Stops first.
  ~ScriptRunner();
  ScriptRunner(const ScriptRunner&) = delete;
  ScriptRunner& operator=(const ScriptRunner&) = delete;

  // Queues the job for the script thread; false (one log line per burst) when it is dropped: its scene has its
  // share of the queue, no script thread can run, or the runner has stopped.
  bool Submit(ScriptJob job);
  // Ends the script thread: a run in progress is interrupted, and given up when it has not come back within its
  // grace; jobs still queued are dropped. Afterwards no script thread touches the engine. Call it holding no
  // engine lock. Later jobs are dropped.
  void Stop();

  // Given-up threads that have not ended yet.
  size_t GivenUpCount() const;
  // Jobs whose run came to its end (whether the script failed or not), since the start.
  uint64_t FinishedRuns() const;
  // Waits until `count` runs have come to their end since the start, for at most `limit`; true when they have.
  // A run given up never comes to its end.
  bool WaitForFinishedRuns(uint64_t count, std::chrono::milliseconds limit) const;

  struct Shared;

 private:
  std::shared_ptr<Shared> m_shared;
};
