// ScriptRunner: the script thread, its queue and its watchdog; a run past its time is interrupted, then given up.
#include "engine/script_runner.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <shared_mutex>
#include <utility>
#include <vector>

#include "core/logger.h"
#include "engine/script_interpreters.h"
#include "engine/script_sandbox.h"
#include "platform/thread.h"
#include "platform/thread_locale.h"
#include "scene/function_interactive.h"

namespace {

using Clock = std::chrono::steady_clock;

const char* kModule = "ScriptEngine";

struct ScriptWorker;

// A script thread's way to the engine: every use passes the thread's gate, and none gets through once the thread
// is given up.
class WorkerHost final : public JEX_IScriptHost {
 public:
  WorkerHost(JEX_IScriptHost& engine, ScriptWorker& worker) : m_engine(engine), m_worker(worker) {}

  // The event of the job about to run; the script thread alone reads and writes it.
  void SetEvent(uint32_t clientWindow, uint32_t keyState, uint32_t lParam) {
    m_clientWindow = clientWindow;
    m_keyState = keyState;
    m_lParam = lParam;
  }

  std::vector<Layer> LayersShowing(const std::shared_ptr<JEX_IPlayableObject>& playable) override {
    return m_engine.LayersShowing(playable);
  }
  void SetVariable(uint32_t stationId, uint32_t channelId, const std::string& name,
                   const std::string& value) override {
    m_engine.SetVariable(stationId, channelId, name, value);
  }
  std::string GetChannelVariable(uint32_t stationId, uint32_t channelId, const std::string& name) override {
    return m_engine.GetChannelVariable(stationId, channelId, name);
  }
  void PushPickedObjectName(const std::string& name) override { m_engine.PushPickedObjectName(name); }
  // The window the event came through gets the event's position, as it would have had the handler run inside it.
  void PostMouseMessage(uint32_t clientWindow, uint32_t message) override {
    if (clientWindow == m_clientWindow) {
      m_engine.PostMouseMessageAt(clientWindow, message, m_keyState, m_lParam);
    } else {
      m_engine.PostMouseMessage(clientWindow, message);
    }
  }
  void PostUserScript(uint32_t clientWindow, const std::string& function, const std::string& argument) override {
    m_engine.PostUserScript(clientWindow, function, argument);
  }
  void SendCollectorMessage(const std::string& urls, const std::string& message,
                            const std::vector<uint32_t>& senderWindows) override {
    m_engine.SendCollectorMessage(urls, message, senderWindows);
  }
  std::recursive_mutex* PlayableLock() override { return m_engine.PlayableLock(); }
  bool EnterEngine() override;
  void LeaveEngine() override;
  bool ClaimStopReport() override;

 private:
  JEX_IScriptHost& m_engine;
  ScriptWorker& m_worker;
  uint32_t m_clientWindow = 0;
  uint32_t m_keyState = 0;
  uint32_t m_lParam = 0;
};

// One script thread with its script engine, whose scene interpreters come from the runner's set; shared by the
// runner and the thread, so that a given-up thread that comes back at last frees what it held itself.
struct ScriptWorker {
  ScriptWorker(JEX_IScriptHost& engine, const ScriptLimits& limits, std::shared_ptr<ScriptInterpreters> interpreters)
      : host(engine, *this), scripts(host, limits, std::move(interpreters)) {}

  // Held shared around each use of the engine; taken exclusively to give the thread up.
  std::shared_mutex gate;
  std::atomic<bool> givenUp{false};
  WorkerHost host;
  ScriptEngine scripts;

  // Under the runner's lock. A phase is one chunk or handler run, each with its own time limit.
  bool busy = false;
  uint64_t phase = 0;
  Clock::time_point phaseStart{};
  uint64_t interruptedPhase = 0;
  bool ended = false;
  // Whether the stop of the phase under way was logged (by the run, or by the watchdog giving the thread up).
  std::atomic<bool> stopReported{false};
};

bool WorkerHost::EnterEngine() {
  m_worker.gate.lock_shared();
  if (!m_worker.givenUp.load()) return true;
  m_worker.gate.unlock_shared();
  return false;
}

void WorkerHost::LeaveEngine() { m_worker.gate.unlock_shared(); }

bool WorkerHost::ClaimStopReport() { return !m_worker.stopReported.exchange(true); }

// A run that was stopped is a script failure (700); what happens to events and threads is information (1).
void Log(const char* format, const char* detail, uint32_t code = 1) {
  if (JEX_Logger* logger = JEX_Logger::Instance()) logger->Log(kModule, code, format, detail);
}

}  // namespace

struct ScriptRunner::Shared : std::enable_shared_from_this<ScriptRunner::Shared> {
  Shared(JEX_IScriptHost& engineHost, ScriptRunnerLimits runnerLimits)
      : host(engineHost), limits(runnerLimits), interpreters(std::make_shared<ScriptInterpreters>(limits.script)) {}

  // Used by script threads only through their gates, which Stop closes before the engine goes.
  JEX_IScriptHost& host;
  const ScriptRunnerLimits limits;
  // The scene interpreters of every script thread: a given-up thread keeps only the one it was running, and the
  // next thread takes every other scene's on, globals and all.
  const std::shared_ptr<ScriptInterpreters> interpreters;
  std::mutex lock;
  // Script threads wait for jobs on it; the watchdog and Stop for the threads on `changed`.
  std::condition_variable jobsReady;
  std::condition_variable changed;
  // The jobs of one scene instance, in the order they came.
  struct SceneQueue {
    const JEX_IPlayableObject* scene = nullptr;
    std::deque<ScriptJob> jobs;
    // One log line per burst of this scene's dropped jobs; the queue goes when it is empty.
    bool dropLogged = false;
  };
  // The scenes with jobs waiting, in turn: the front one's oldest job runs next, and the scene goes to the back.
  std::deque<SceneQueue> queues;
  size_t queuedJobs = 0;
  size_t queuedBytes = 0;
  bool started = false;
  std::atomic<bool> stopping{false};
  std::shared_ptr<ScriptWorker> current;
  std::vector<std::shared_ptr<ScriptWorker>> givenUp;
  // One log line per burst of jobs dropped with no scene's queue to blame (no thread runs, a job larger than the
  // queue): set by the first drop, cleared when the queue is found empty again or a thread starts.
  bool dropLogged = false;
  uint64_t finished = 0;
  platform::Thread watchdog;

  // Under the lock.
  bool StartWorker();
  // The next job in turn; there must be one.
  ScriptJob TakeNextJob();
  // Queues the job within the bounds, or answers false; jobs of other scenes it pushes out go to `pushedOut`, to be
  // freed outside the lock, and `logDrop` is set when a burst of drops begins.
  bool Enqueue(ScriptJob& job, std::vector<ScriptJob>& pushedOut, bool& logDrop);
  // Answers the ended ones, to be freed outside the lock.
  std::vector<std::shared_ptr<ScriptWorker>> ForgetEndedWorkers();
  void BeginPhase(ScriptWorker& worker);
  void RunJob(ScriptWorker& worker, const ScriptJob& job);
  static void WorkerBody(std::shared_ptr<Shared> self, std::shared_ptr<ScriptWorker> worker);
  void WatchdogBody();
  // Marks the worker given up: no use of the engine of its starts any more, and another may take the queue.
  void GiveUp(const std::shared_ptr<ScriptWorker>& worker);
};

bool ScriptRunner::Shared::StartWorker() {
  auto worker = std::make_shared<ScriptWorker>(host, limits.script, interpreters);
  std::shared_ptr<Shared> self = shared_from_this();
  if (!platform::StartDetachedThread("ScriptThread", limits.stackBytes,
                                     [self, worker]() mutable { WorkerBody(std::move(self), std::move(worker)); })) {
    Log("%s", "no script thread could be started");
    return false;
  }
  current = std::move(worker);
  dropLogged = false;
  return true;
}

std::vector<std::shared_ptr<ScriptWorker>> ScriptRunner::Shared::ForgetEndedWorkers() {
  std::vector<std::shared_ptr<ScriptWorker>> ended;
  std::erase_if(givenUp, [&](std::shared_ptr<ScriptWorker>& worker) {
    if (!worker->ended) return false;
    ended.push_back(std::move(worker));
    return true;
  });
  return ended;
}

ScriptJob ScriptRunner::Shared::TakeNextJob() {
  SceneQueue turn = std::move(queues.front());
  queues.pop_front();
  ScriptJob job = std::move(turn.jobs.front());
  turn.jobs.pop_front();
  --queuedJobs;
  queuedBytes -= job.Bytes();
  if (!turn.jobs.empty()) queues.push_back(std::move(turn));
  if (queues.empty()) dropLogged = false;
  return job;
}

bool ScriptRunner::Shared::Enqueue(ScriptJob& job, std::vector<ScriptJob>& pushedOut, bool& logDrop) {
  const size_t bytes = job.Bytes();
  // Queues are found by index: erasing from a deque's middle moves the others.
  const auto ownIndex = [&]() -> size_t {
    for (size_t index = 0; index < queues.size(); ++index) {
      if (queues[index].scene == job.instance.get()) return index;
    }
    return queues.size();
  };
  size_t own = ownIndex();
  const size_t ownJobs = own == queues.size() ? 0 : queues[own].jobs.size();
  // Without a current thread the watchdog starts the next one, unless too many given-up threads are out.
  const bool runs = current || givenUp.size() < limits.givenUpThreads;
  bool fits = !stopping.load() && runs && bytes <= limits.queueBytes && ownJobs < limits.sceneJobs;
  while (fits && (queuedJobs >= limits.queueJobs || queuedBytes + bytes > limits.queueBytes)) {
    size_t longest = queues.size();
    for (size_t index = 0; index < queues.size(); ++index) {
      if (longest == queues.size() || queues[index].jobs.size() > queues[longest].jobs.size()) longest = index;
    }
    if (longest == queues.size() || queues[longest].jobs.size() <= ownJobs) {
      fits = false;
      break;
    }
    // The longest queue is another scene's: its newest job makes room.
    SceneQueue& other = queues[longest];
    logDrop = logDrop || !other.dropLogged;
    other.dropLogged = true;
    --queuedJobs;
    queuedBytes -= other.jobs.back().Bytes();
    pushedOut.push_back(std::move(other.jobs.back()));
    other.jobs.pop_back();
    if (other.jobs.empty()) {
      queues.erase(queues.begin() + static_cast<std::ptrdiff_t>(longest));
      own = ownIndex();
    }
  }
  if (!fits) {
    bool& logged = own == queues.size() ? dropLogged : queues[own].dropLogged;
    logDrop = logDrop || !logged;
    logged = true;
    return false;
  }
  if (own == queues.size()) queues.push_back(SceneQueue{job.instance.get(), {}, false});
  queues[own].jobs.push_back(std::move(job));
  ++queuedJobs;
  queuedBytes += bytes;
  jobsReady.notify_one();
  return true;
}

void ScriptRunner::Shared::BeginPhase(ScriptWorker& worker) {
  std::lock_guard<std::mutex> hold(lock);
  ++worker.phase;
  worker.phaseStart = Clock::now();
  worker.stopReported.store(false);
  worker.busy = true;
  changed.notify_all();
}

void ScriptRunner::Shared::RunJob(ScriptWorker& worker, const ScriptJob& job) {
  if (!job.function) return;
  worker.host.SetEvent(job.clientWindow, job.keyState, job.lParam);
  BeginPhase(worker);
  // The script text was fixed when the scene was read; the job's link keeps it alive.
  if (!worker.scripts.LoadScript(job.function->GetScript(), job.stationId, job.channelId, job.instance)) return;
  if (worker.givenUp.load() || stopping.load()) return;
  worker.scripts.SetArguments({ScriptArgument::MakeText(job.argument.c_str())});
  BeginPhase(worker);
  worker.scripts.CallFunction(job.handler, job.argument);
}

void ScriptRunner::Shared::WorkerBody(std::shared_ptr<Shared> self, std::shared_ptr<ScriptWorker> worker) {
  // The interpreter compares strings with strcoll: under "C" that is a plain byte comparison.
  platform::UseCLocaleOnThisThread();
  for (;;) {
    ScriptJob job;
    {
      std::unique_lock<std::mutex> hold(self->lock);
      self->jobsReady.wait(hold,
                           [&] { return worker->givenUp.load() || self->stopping.load() || !self->queues.empty(); });
      if (worker->givenUp.load() || self->stopping.load()) break;
      job = self->TakeNextJob();
    }
    self->RunJob(*worker, job);
    std::lock_guard<std::mutex> hold(self->lock);
    worker->busy = false;
    if (!worker->givenUp.load()) ++self->finished;
    self->changed.notify_all();
  }
  std::lock_guard<std::mutex> hold(self->lock);
  worker->ended = true;
  // While the runner lives it holds the worker too (as current, given up, or in Stop), so the interpreter is
  // freed there, not here.
  worker.reset();
  self->changed.notify_all();
}

void ScriptRunner::Shared::GiveUp(const std::shared_ptr<ScriptWorker>& worker) {
  // A use of the engine already past the gate ends by itself; Stop waits for it before the engine goes.
  worker->givenUp.store(true);
  if (current == worker) current.reset();
  givenUp.push_back(worker);
  jobsReady.notify_all();
}

void ScriptRunner::Shared::WatchdogBody() {
  std::unique_lock<std::mutex> hold(lock);
  bool exhaustedLogged = false;
  while (!stopping.load()) {
    if (!givenUp.empty()) {
      std::vector<std::shared_ptr<ScriptWorker>> ended = ForgetEndedWorkers();
      if (!ended.empty()) {
        hold.unlock();
        ended.clear();
        hold.lock();
        continue;
      }
    }
    if (!current && givenUp.size() < limits.givenUpThreads) {
      if (StartWorker()) exhaustedLogged = false;
    }
    if (!current && !exhaustedLogged && givenUp.size() >= limits.givenUpThreads) {
      exhaustedLogged = true;
      hold.unlock();
      Log("%s", "every script thread is given up: scripts wait for one of them to end");
      hold.lock();
      continue;
    }
    const std::shared_ptr<ScriptWorker> worker = current;
    if (!worker || !worker->busy) {
      changed.wait(hold);
      continue;
    }
    const Clock::time_point deadline = worker->phaseStart + limits.script.time;
    const Clock::time_point now = Clock::now();
    if (now < deadline) {
      changed.wait_until(hold, deadline);
      continue;
    }
    // The phase cannot change under the lock, so the interrupt reaches the run that overran and no other.
    if (worker->interruptedPhase != worker->phase) {
      worker->interruptedPhase = worker->phase;
      worker->scripts.Interrupt();
    }
    if (now < deadline + limits.grace) {
      changed.wait_until(hold, deadline + limits.grace);
      continue;
    }
    GiveUp(worker);
    if (givenUp.size() < limits.givenUpThreads) StartWorker();
    // A run that came back late may have logged its stop already, in the moment before it would have told the
    // runner it was done.
    const bool report = !worker->stopReported.exchange(true);
    hold.unlock();
    const std::string stopped = TimeLimitMessage(limits.script);
    if (report) Log("%s [the script thread did not come back and is given up]", stopped.c_str(), 700);
    hold.lock();
  }
}

ScriptRunner::ScriptRunner(JEX_IScriptHost& host, ScriptRunnerLimits limits)
    : m_shared(std::make_shared<Shared>(host, limits)) {}

ScriptRunner::~ScriptRunner() { Stop(); }

bool ScriptRunner::Submit(ScriptJob job) {
  Shared& shared = *m_shared;
  bool logDrop = false;
  bool queued = false;
  // The links of the jobs dropped go here, outside the lock.
  std::vector<ScriptJob> pushedOut;
  {
    std::lock_guard<std::mutex> hold(shared.lock);
    if (!shared.started && !shared.stopping.load()) {
      shared.started = true;
      shared.StartWorker();
      if (!shared.watchdog.Start("ScriptWatchdog", [&shared] { shared.WatchdogBody(); })) {
        Log("%s", "no script watchdog could be started");
      }
    }
    queued = shared.Enqueue(job, pushedOut, logDrop);
  }
  if (logDrop) {
    Log("%s", "scene script events are dropped: their scene has its share of the queue, or no script thread runs");
  }
  return queued;
}

void ScriptRunner::Stop() {
  Shared& shared = *m_shared;
  std::shared_ptr<ScriptWorker> worker;
  std::deque<Shared::SceneQueue> dropped;
  {
    std::lock_guard<std::mutex> hold(shared.lock);
    shared.stopping.store(true);
    worker = std::move(shared.current);
    dropped.swap(shared.queues);
    shared.queuedJobs = 0;
    shared.queuedBytes = 0;
    if (worker && worker->busy) worker->scripts.Interrupt();
    shared.jobsReady.notify_all();
    shared.changed.notify_all();
  }
  dropped.clear();
  shared.watchdog.Join();
  std::vector<std::shared_ptr<ScriptWorker>> outside;
  if (worker) {
    std::unique_lock<std::mutex> hold(shared.lock);
    if (!shared.changed.wait_for(hold, shared.limits.grace, [&] { return worker->ended; })) {
      shared.GiveUp(worker);
      hold.unlock();
      Log("%s", "the script thread did not end with the engine and is given up");
      hold.lock();
    }
    outside = shared.givenUp;
  } else {
    std::lock_guard<std::mutex> hold(shared.lock);
    outside = shared.givenUp;
  }
  // A given-up thread may still be inside an engine function it entered before; the engine waits for it here.
  for (const std::shared_ptr<ScriptWorker>& gone : outside) std::unique_lock<std::shared_mutex> gate(gone->gate);
}

size_t ScriptRunner::GivenUpCount() const {
  std::lock_guard<std::mutex> hold(m_shared->lock);
  size_t running = 0;
  for (const std::shared_ptr<ScriptWorker>& worker : m_shared->givenUp) running += worker->ended ? 0 : 1;
  return running;
}

uint64_t ScriptRunner::FinishedRuns() const {
  std::lock_guard<std::mutex> hold(m_shared->lock);
  return m_shared->finished;
}

bool ScriptRunner::WaitForFinishedRuns(uint64_t count, std::chrono::milliseconds limit) const {
  Shared& shared = *m_shared;
  std::unique_lock<std::mutex> hold(shared.lock);
  return shared.changed.wait_for(hold, limit, [&] { return shared.finished >= count; });
}
