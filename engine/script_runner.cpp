// ScriptRunner: the script threads, their queue and their watchdog; a run past its time is interrupted, then given up.
#include "engine/script_runner.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>
#include <unordered_set>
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
  // The window the event came through gets the event's position, as it would have had the handler run inside it.
  void PostMouseMessage(uint32_t clientWindow, uint32_t message, const std::string& pickedName) override {
    if (clientWindow == m_clientWindow) {
      m_engine.PostMouseMessageAt(clientWindow, message, pickedName, m_keyState, m_lParam);
    } else {
      m_engine.PostMouseMessage(clientWindow, message, pickedName);
    }
  }
  void PostUserScript(uint32_t clientWindow, const std::string& function, const std::string& argument,
                      const std::string& pickedName) override {
    m_engine.PostUserScript(clientWindow, function, argument, pickedName);
  }
  void SendCollectorMessage(const std::string& urls, const std::string& message,
                            const std::vector<uint32_t>& senderWindows, uint64_t sender, uint64_t process) override {
    m_engine.SendCollectorMessage(urls, message, senderWindows, sender, process);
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
  // A job was taken and its run not charged yet; its page, client and scene, and when it began, to charge them with
  // its time. While it is under way no other thread takes a job of that page or that scene.
  bool taken = false;
  uint64_t page = 0;
  uint64_t client = 0;
  const JEX_IPlayableObject* scene = nullptr;
  Clock::time_point jobStart{};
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
  // The scene interpreters the script threads share, each used by one run at a time (a thread puts its scene's back
  // after each job): a given-up thread keeps only the one it was running, and the other threads run every other
  // scene's, globals and all.
  const std::shared_ptr<ScriptInterpreters> interpreters;
  std::mutex lock;
  // Script threads wait for jobs on it; the watchdog and Stop for the threads on `changed`.
  std::condition_variable jobsReady;
  std::condition_variable changed;
  // The jobs of one scene instance, in the order they came.
  struct SceneQueue {
    const JEX_IPlayableObject* scene = nullptr;
    std::deque<ScriptJob> jobs;
  };
  // What the threads' fairness keeps of a page or a client: the wall time of its runs, from where it (last) came in;
  // among those that have used as much, the one that had used less before it was placed, then the one with the
  // lowest turn goes first: the one served (or come in) longest ago.
  struct Share {
    Clock::duration used{};
    // What it had used when it last came in, before it was placed.
    Clock::duration cameWith{};
    uint64_t turn = 0;
    // Not served yet since its record was made.
    bool fresh = true;
    // Charged a whole run in advance, until its next run takes its place.
    bool ahead = false;
    // Placed below the floor on the level's credit, until its next run is charged.
    bool borrowed = false;
    size_t jobs = 0;
  };
  // The floor of a level: the least used by one with jobs waiting or with its run under way, never lowered; once
  // nothing waits or runs, the least used by those served since it last did. Those coming back below the floor
  // share one time limit of credit: `lent` is what of it is out, a whole run for each that borrowed until its run
  // is charged, and what their runs took after that, given back as the floor rises.
  struct Level {
    Clock::duration floor{};
    Clock::duration lent{};
    // The least used, after its run, by one served since nothing last waited or ran at the level.
    Clock::duration served{};
    bool anyServed = false;
  };
  // One page: its scenes with jobs waiting, in turn (the front one's oldest job runs next, and the scene goes to
  // the back). Kept while its jobs wait, and after that while the runner remembers what it used.
  struct PageQueue : Share {
    uint64_t client = 0;
    std::deque<SceneQueue> scenes;
    size_t bytes = 0;
    // One log line per burst of this page's dropped jobs; cleared when none of its jobs waits any more.
    bool dropLogged = false;
  };
  // One client, with the level of its pages.
  struct ClientRecord : Share {
    Level pages;
  };
  std::unordered_map<uint64_t, PageQueue> pages;
  std::unordered_map<uint64_t, ClientRecord> clients;
  size_t queuedJobs = 0;
  size_t queuedBytes = 0;
  // The level of the clients.
  Level level;
  uint64_t turns = 0;
  // The pages, clients (with their number of runs) and scenes whose runs are under way (taken and not yet
  // charged): they count for the floors, and no other thread takes a job of such a page or scene.
  std::unordered_set<uint64_t> runningPages;
  std::unordered_map<uint64_t, size_t> runningClients;
  std::unordered_multiset<const JEX_IPlayableObject*> runningScenes;
  bool started = false;
  std::atomic<bool> stopping{false};
  // The script threads that take jobs (up to limits.threads); a given-up one leaves them for `givenUp`.
  std::vector<std::shared_ptr<ScriptWorker>> workers;
  std::vector<std::shared_ptr<ScriptWorker>> givenUp;
  // One log line per burst of jobs dropped with no scene's queue to blame (no thread runs, a job larger than the
  // queue): set by the first drop, cleared when the queue is found empty again or a thread starts.
  bool dropLogged = false;
  uint64_t finished = 0;
  platform::Thread watchdog;

  // Under the lock. Starts one script thread; StartWorkers as many as it takes to have limits.threads of them,
  // unless the bound of given-up threads is out (true when one started).
  bool StartWorker();
  bool StartWorkers();
  // Whether a thread given up in a run of the page is still out: no further job of the page runs until it ends,
  // so one page cannot hold more than one of the given-up threads.
  bool HeldOut(uint64_t pageKey) const;
  // The page's scene whose turn it is among those no other thread runs now, or the end.
  std::deque<SceneQueue>::iterator NextFreeScene(PageQueue& page);
  // Whether the page may run a job now: one waits, of a scene no thread runs, and the page has no run under way
  // and is not held out.
  bool MayRun(uint64_t pageKey, PageQueue& page);
  // Whether a job waits that a free thread may take.
  bool JobReady();
  // Takes the next job in turn among the pages that may run for the worker and notes its run under way; JobReady
  // must be true.
  ScriptJob TakeNextJob(ScriptWorker& worker);
  // Queues the job within the bounds, or answers false; jobs it pushes out go to `pushedOut`, to be freed outside
  // the lock, and `logDrop` is set when a burst of drops begins.
  bool Enqueue(ScriptJob& job, std::vector<ScriptJob>& pushedOut, bool& logDrop);
  // Drops the newest job of the page's scene with the most jobs waiting, when it has more than `keep` of them
  // (the scene `except` not counted); false when none does.
  bool DropFromBiggestScene(uint64_t pageKey, const JEX_IPlayableObject* except, size_t keep,
                            std::vector<ScriptJob>& pushedOut, bool& logDrop);
  // Places a page or client whose first job comes (none of its jobs waits) on its level.
  void ComeIn(Share& share, Level& at);
  // Adds a run's time to what a page or client has used.
  void Spend(Share& share, Level& at, Clock::duration spent);
  // Raises the level's floor to `to` (never lowers it); what the floor rose is given back to its credit.
  static void RaiseFloor(Level& at, Clock::duration to);
  // Notes what one served at the level has used after its run; with `idle` (nothing waits or runs there any more)
  // the floor rises to the least of those noted since the level last was idle.
  static void NoteServed(Level& at, Clock::duration used, bool idle);
  // Adds the time the worker's run took to what its page and client have used; the run is no longer under way.
  void Charge(ScriptWorker& worker);
  // Raises each floor to the least used by a client (a page of the client) with jobs waiting or its run under way.
  void RaiseFloors();
  // Forgets pages and clients with nothing waiting beyond the bound of records, those served longest ago first.
  void ForgetIdleRecords();
  // Answers the ended ones, to be freed outside the lock.
  std::vector<std::shared_ptr<ScriptWorker>> ForgetEndedWorkers();
  void BeginPhase(ScriptWorker& worker);
  void RunJob(ScriptWorker& worker, const ScriptJob& job);
  static void WorkerBody(std::shared_ptr<Shared> self, std::shared_ptr<ScriptWorker> worker);
  void WatchdogBody();
  // Marks the worker given up: no use of the engine of its starts any more, and another may take the queue.
  void GiveUp(const std::shared_ptr<ScriptWorker>& worker);
};

bool ScriptRunner::Shared::StartWorkers() {
  // Threads given up are replaced while fewer than the bound of them are out.
  bool any = false;
  while (workers.size() < std::max<size_t>(limits.threads, 1) && givenUp.size() < limits.givenUpThreads) {
    if (!StartWorker()) break;
    any = true;
  }
  return any;
}

bool ScriptRunner::Shared::StartWorker() {
  auto worker = std::make_shared<ScriptWorker>(host, limits.script, interpreters);
  std::shared_ptr<Shared> self = shared_from_this();
  if (!platform::StartDetachedThread("ScriptThread", limits.stackBytes,
                                     [self, worker]() mutable { WorkerBody(std::move(self), std::move(worker)); })) {
    Log("%s", "no script thread could be started");
    return false;
  }
  workers.push_back(std::move(worker));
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

namespace {

// Whether `a` goes before `b`: less used; as much, and less before they were placed; or served longer ago.
template <typename Share>
bool GoesBefore(const Share& a, const Share& b) {
  if (a.used != b.used) return a.used < b.used;
  if (a.cameWith != b.cameWith) return a.cameWith < b.cameWith;
  return a.turn < b.turn;
}

}  // namespace

bool ScriptRunner::Shared::HeldOut(uint64_t pageKey) const {
  return std::any_of(givenUp.begin(), givenUp.end(), [&](const std::shared_ptr<ScriptWorker>& worker) {
    return !worker->ended && worker->page == pageKey;
  });
}

std::deque<ScriptRunner::Shared::SceneQueue>::iterator ScriptRunner::Shared::NextFreeScene(PageQueue& page) {
  if (runningScenes.empty()) return page.scenes.begin();
  return std::find_if(page.scenes.begin(), page.scenes.end(),
                      [&](const SceneQueue& queue) { return runningScenes.count(queue.scene) == 0; });
}

bool ScriptRunner::Shared::MayRun(uint64_t pageKey, PageQueue& page) {
  if (page.jobs == 0 || runningPages.count(pageKey) != 0) return false;
  if (!givenUp.empty() && HeldOut(pageKey)) return false;
  return NextFreeScene(page) != page.scenes.end();
}

bool ScriptRunner::Shared::JobReady() {
  if (queuedJobs == 0) return false;
  // With no run under way and no thread given up, every page with a job waiting may run.
  if (runningPages.empty() && givenUp.empty()) return true;
  return std::any_of(pages.begin(), pages.end(), [&](auto& entry) { return MayRun(entry.first, entry.second); });
}

ScriptJob ScriptRunner::Shared::TakeNextJob(ScriptWorker& worker) {
  // The clients with a page that may run (with no run under way and no thread given up, every one with jobs).
  const bool everyOne = runningPages.empty() && givenUp.empty();
  std::unordered_set<uint64_t> ready;
  if (!everyOne) {
    for (auto& [key, page] : pages) {
      if (MayRun(key, page)) ready.insert(page.client);
    }
  }
  // A client's runs under way on other threads count with what it has used, for as long as they have taken so far:
  // a client whose pages hold several threads at once goes after one that holds fewer. (With one thread none is
  // under way here.)
  std::unordered_map<uint64_t, Clock::duration> underWay;
  if (!runningClients.empty()) {
    const Clock::time_point now = limits.pageClock();
    for (const std::shared_ptr<ScriptWorker>& other : workers) {
      if (other->taken) underWay[other->client] += now - other->jobStart;
    }
  }
  const auto clientBefore = [&](const auto& a, const auto& b) {
    const auto aUnder = underWay.find(a.first);
    const auto bUnder = underWay.find(b.first);
    const Clock::duration aUsed = a.second.used + (aUnder != underWay.end() ? aUnder->second : Clock::duration{});
    const Clock::duration bUsed = b.second.used + (bUnder != underWay.end() ? bUnder->second : Clock::duration{});
    if (aUsed != bUsed) return aUsed < bUsed;
    return GoesBefore(a.second, b.second);
  };
  auto nextClient = clients.end();
  for (auto it = clients.begin(); it != clients.end(); ++it) {
    if (it->second.jobs == 0 || (!everyOne && ready.count(it->first) == 0)) continue;
    if (nextClient == clients.end() || clientBefore(*it, *nextClient)) nextClient = it;
  }
  auto next = pages.end();
  for (auto it = pages.begin(); it != pages.end(); ++it) {
    if (it->second.client != nextClient->first || !MayRun(it->first, it->second)) continue;
    if (next == pages.end() || GoesBefore(it->second, next->second)) next = it;
  }
  PageQueue& page = next->second;
  ClientRecord& client = nextClient->second;
  // The scene whose turn it is, unless another thread runs it: then the next one of the page's scenes.
  const auto free = NextFreeScene(page);
  SceneQueue turn = std::move(*free);
  page.scenes.erase(free);
  ScriptJob job = std::move(turn.jobs.front());
  turn.jobs.pop_front();
  if (!turn.jobs.empty()) page.scenes.push_back(std::move(turn));
  --page.jobs;
  --client.jobs;
  page.bytes -= job.Bytes();
  --queuedJobs;
  queuedBytes -= job.Bytes();
  page.turn = ++turns;
  client.turn = page.turn;
  if (page.jobs == 0) page.dropLogged = false;
  if (queuedJobs == 0) dropLogged = false;
  worker.taken = true;
  worker.page = next->first;
  worker.client = nextClient->first;
  worker.scene = job.instance.get();
  worker.jobStart = limits.pageClock();
  runningPages.insert(worker.page);
  ++runningClients[worker.client];
  runningScenes.insert(worker.scene);
  RaiseFloors();
  return job;
}

void ScriptRunner::Shared::ComeIn(Share& share, Level& at) {
  const Clock::duration limit = limits.script.time;
  // A run charged in advance, or credit lent for one, whose jobs were all dropped before it came is taken back.
  if (share.ahead) share.used -= limit;
  if (share.borrowed) at.lent -= std::min(at.lent, limit);
  share.ahead = false;
  share.borrowed = false;
  share.cameWith = share.used;
  if (!share.fresh && share.used >= at.floor) {
    // Where it stands: it has used at least as much as the least of those waiting.
  } else if (!share.fresh && at.lent < limit) {
    // Below the floor, on the level's credit: what is not lent yet, lent for a whole run, since its run may take
    // one whatever it used to take. So those coming back go before those waiting one at a time, however many come
    // and however little each is below the floor. What it left unused while none of its jobs waited beyond the
    // credit is not saved up.
    share.used = std::max(share.used, at.floor - (limit - at.lent));
    at.lent += limit;
    share.borrowed = true;
  } else if (!share.fresh) {
    // Coming back below the floor with the credit lent: just above the floor, after those that stand there and
    // before every one above it, and among those placed there the one that had used the least first. So a burst
    // of them goes after a page at the floor, the one whose use sets it, and a page that kept still while others'
    // quick runs raised the floor goes before those of them that had used more, not after every one that came back.
    share.used = at.floor + Clock::duration(1);
  } else {
    // New: charged a whole run in advance until its first run takes its place. Whatever that run will take, it goes
    // after every one that has run and is less than a time limit above the floor, so a burst of new ones cannot go
    // before a page whose runs are short. Among them, by their turn.
    share.used = at.floor + limit;
    share.ahead = true;
  }
  share.turn = ++turns;
}

void ScriptRunner::Shared::Spend(Share& share, Level& at, Clock::duration spent) {
  const Clock::duration limit = limits.script.time;
  // The run takes the place of the run it was charged in advance.
  if (share.ahead) share.used -= limit;
  // The credit lent for the run comes back, but for what the run took.
  if (share.borrowed) at.lent -= std::min(at.lent, limit - std::min(spent, limit));
  share.used += spent;
  share.fresh = false;
  share.ahead = false;
  share.borrowed = false;
}

void ScriptRunner::Shared::RaiseFloor(Level& at, Clock::duration to) {
  if (to <= at.floor) return;
  at.lent -= std::min(at.lent, to - at.floor);
  at.floor = to;
}

void ScriptRunner::Shared::NoteServed(Level& at, Clock::duration used, bool idle) {
  at.served = at.anyServed ? std::min(at.served, used) : used;
  at.anyServed = true;
  if (!idle) return;
  RaiseFloor(at, at.served);
  at.anyServed = false;
}

void ScriptRunner::Shared::RaiseFloors() {
  // One charged in advance counts where it came in, not with the run it was charged in advance, so that those
  // coming in one by one do not lift the floor a time limit each.
  const auto cameInAt = [&](const Share& share) {
    return share.ahead ? share.used - limits.script.time : share.used;
  };
  bool any = false;
  Clock::duration least{};
  for (const auto& [key, client] : clients) {
    const bool counts = client.jobs > 0 || runningClients.count(key) != 0;
    if (!counts || (any && cameInAt(client) >= least)) continue;
    least = cameInAt(client);
    any = true;
  }
  if (any) RaiseFloor(level, least);
  std::unordered_map<uint64_t, Clock::duration> leastOfClient;
  for (const auto& [key, page] : pages) {
    if (page.jobs == 0 && runningPages.count(key) == 0) continue;
    const auto [it, added] = leastOfClient.try_emplace(page.client, cameInAt(page));
    if (!added && cameInAt(page) < it->second) it->second = cameInAt(page);
  }
  for (const auto& [key, pageLeast] : leastOfClient) {
    const auto client = clients.find(key);
    if (client != clients.end()) RaiseFloor(client->second.pages, pageLeast);
  }
}

void ScriptRunner::Shared::Charge(ScriptWorker& worker) {
  if (!worker.taken) return;
  const uint64_t pageKey = worker.page;
  const uint64_t clientKey = worker.client;
  const Clock::duration spent = limits.pageClock() - worker.jobStart;
  worker.taken = false;
  runningPages.erase(pageKey);
  const auto runs = runningClients.find(clientKey);
  if (runs != runningClients.end() && --runs->second == 0) runningClients.erase(runs);
  const auto scene = runningScenes.find(worker.scene);
  if (scene != runningScenes.end()) runningScenes.erase(scene);
  // A record forgotten meanwhile comes back as served, at the floor.
  auto [clientAt, clientAdded] = clients.try_emplace(clientKey);
  ClientRecord& client = clientAt->second;
  if (clientAdded) {
    client.used = level.floor;
    client.fresh = false;
  }
  auto [pageAt, pageAdded] = pages.try_emplace(pageKey);
  PageQueue& page = pageAt->second;
  if (pageAdded) {
    page.client = clientKey;
    page.used = client.pages.floor;
    page.fresh = false;
  }
  Spend(client, level, spent);
  Spend(page, client.pages, spent);
  RaiseFloors();
  // Once nothing waits or runs at a level (on any thread), those coming back are measured against what the ones
  // served meanwhile have used, their last runs included, so that one using the threads alone saves nobody else
  // credit.
  NoteServed(client.pages, page.used, client.jobs == 0 && runningClients.count(clientKey) == 0);
  NoteServed(level, client.used, queuedJobs == 0 && runningPages.empty());
  ForgetIdleRecords();
}

void ScriptRunner::Shared::ForgetIdleRecords() {
  while (pages.size() > limits.pageRecords) {
    auto oldest = pages.end();
    for (auto it = pages.begin(); it != pages.end(); ++it) {
      if (it->second.jobs == 0 && (oldest == pages.end() || it->second.turn < oldest->second.turn)) oldest = it;
    }
    if (oldest == pages.end()) break;
    pages.erase(oldest);
  }
  while (clients.size() > limits.pageRecords) {
    auto oldest = clients.end();
    for (auto it = clients.begin(); it != clients.end(); ++it) {
      if (it->second.jobs == 0 && (oldest == clients.end() || it->second.turn < oldest->second.turn)) oldest = it;
    }
    if (oldest == clients.end()) break;
    // Its pages' times are measured against its floor, which goes with it.
    const uint64_t key = oldest->first;
    std::erase_if(pages, [&](const auto& entry) { return entry.second.client == key; });
    clients.erase(oldest);
  }
}

bool ScriptRunner::Shared::DropFromBiggestScene(uint64_t pageKey, const JEX_IPlayableObject* except, size_t keep,
                                                std::vector<ScriptJob>& pushedOut, bool& logDrop) {
  const auto found = pages.find(pageKey);
  if (found == pages.end()) return false;
  PageQueue& page = found->second;
  auto biggest = page.scenes.end();
  for (auto it = page.scenes.begin(); it != page.scenes.end(); ++it) {
    if (it->scene == except || it->jobs.size() <= keep) continue;
    // Among equals, the one whose turn comes last.
    if (biggest == page.scenes.end() || it->jobs.size() >= biggest->jobs.size()) biggest = it;
  }
  if (biggest == page.scenes.end()) return false;
  logDrop = logDrop || !page.dropLogged;
  page.dropLogged = true;
  const size_t bytes = biggest->jobs.back().Bytes();
  --page.jobs;
  --clients[page.client].jobs;
  page.bytes -= bytes;
  --queuedJobs;
  queuedBytes -= bytes;
  pushedOut.push_back(std::move(biggest->jobs.back()));
  biggest->jobs.pop_back();
  if (biggest->jobs.empty()) page.scenes.erase(biggest);
  return true;
}

bool ScriptRunner::Shared::Enqueue(ScriptJob& job, std::vector<ScriptJob>& pushedOut, bool& logDrop) {
  // The jobs waiting for a page all count for one client, the one its page record is filed under: an event read
  // while its window was being bound may name its page with another client (the process not yet set), and a job
  // counted for a client with no page of its own waiting would leave that client's turn with nothing to take.
  if (const auto filed = pages.find(job.page); filed != pages.end() && filed->second.jobs > 0) {
    job.client = filed->second.client;
  }
  const size_t bytes = job.Bytes();
  const JEX_IPlayableObject* const scene = job.instance.get();
  // The job's own page and scene as they stand (either may have no queue yet).
  const auto ownPage = [&]() -> PageQueue* {
    const auto found = pages.find(job.page);
    return found == pages.end() ? nullptr : &found->second;
  };
  const auto ownSceneJobs = [&]() -> size_t {
    const PageQueue* page = ownPage();
    if (page == nullptr) return 0;
    for (const SceneQueue& queue : page->scenes) {
      if (queue.scene == scene) return queue.jobs.size();
    }
    return 0;
  };
  const auto pageJobs = [&] { return ownPage() != nullptr ? ownPage()->jobs : size_t{0}; };
  const auto pageBytes = [&] { return ownPage() != nullptr ? ownPage()->bytes : size_t{0}; };
  const auto clientJobs = [&] {
    const auto found = clients.find(job.client);
    return found == clients.end() ? size_t{0} : found->second.jobs;
  };
  // Without a thread the watchdog starts the next one, unless too many given-up threads are out.
  const bool runs = !workers.empty() || givenUp.size() < limits.givenUpThreads;
  bool fits = !stopping.load() && runs && bytes <= limits.queueBytes && bytes <= limits.pageBytes &&
              ownSceneJobs() < limits.sceneJobs;
  // The page's own share: its biggest scene makes room.
  while (fits && (pageJobs() >= limits.pageJobs || pageBytes() + bytes > limits.pageBytes)) {
    fits = DropFromBiggestScene(job.page, scene, ownSceneJobs(), pushedOut, logDrop);
  }
  // The bound in all: the client with the most jobs waiting makes room, when it has more than the job's own
  // client, from its page with the most; inside the job's client, its page with the most, when it has more than the
  // job's own page; else the job's page's biggest scene.
  while (fits && (queuedJobs >= limits.queueJobs || queuedBytes + bytes > limits.queueBytes)) {
    uint64_t biggestClient = job.client;
    size_t most = clientJobs();
    for (const auto& [key, client] : clients) {
      if (client.jobs > most) {
        biggestClient = key;
        most = client.jobs;
      }
    }
    uint64_t biggest = job.page;
    most = biggestClient == job.client ? pageJobs() : 0;
    for (const auto& [key, page] : pages) {
      if (page.client == biggestClient && page.jobs > most) {
        biggest = key;
        most = page.jobs;
      }
    }
    fits = biggest != job.page ? DropFromBiggestScene(biggest, nullptr, 0, pushedOut, logDrop)
                               : DropFromBiggestScene(job.page, scene, ownSceneJobs(), pushedOut, logDrop);
  }
  if (!fits) {
    PageQueue* page = ownPage();
    bool& logged = page != nullptr && page->jobs > 0 ? page->dropLogged : dropLogged;
    logDrop = logDrop || !logged;
    logged = true;
    return false;
  }
  ClientRecord& client = clients[job.client];
  if (client.jobs == 0) ComeIn(client, level);
  const auto [it, added] = pages.try_emplace(job.page);
  PageQueue& page = it->second;
  if (!added && page.client != job.client && page.jobs == 0) {
    // The page's key came back with another client: it is new to this one.
    page = PageQueue{};
  }
  if (page.jobs == 0) {
    page.client = job.client;
    ComeIn(page, client.pages);
  }
  auto own = std::find_if(page.scenes.begin(), page.scenes.end(),
                          [&](const SceneQueue& queue) { return queue.scene == scene; });
  if (own == page.scenes.end()) own = page.scenes.insert(page.scenes.end(), SceneQueue{scene, {}});
  own->jobs.push_back(std::move(job));
  ++page.jobs;
  ++client.jobs;
  page.bytes += bytes;
  ++queuedJobs;
  queuedBytes += bytes;
  RaiseFloors();
  ForgetIdleRecords();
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
  worker.scripts.SetPage(job.page, job.client);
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
      self->jobsReady.wait(hold, [&] { return worker->givenUp.load() || self->stopping.load() || self->JobReady(); });
      if (worker->givenUp.load() || self->stopping.load()) break;
      job = self->TakeNextJob(*worker);
    }
    self->RunJob(*worker, job);
    // The scene's interpreter goes back before its run is charged, so that the next thread to run the scene finds
    // it. A given-up thread keeps its own: the scene may have a fresh one by now.
    if (!worker->givenUp.load()) worker->scripts.PutBackScene();
    std::lock_guard<std::mutex> hold(self->lock);
    worker->busy = false;
    // A given-up run was charged when it was given up.
    if (!worker->givenUp.load()) {
      ++self->finished;
      self->Charge(*worker);
    }
    // Its page's and its scene's next jobs may run on another thread now.
    self->jobsReady.notify_all();
    self->changed.notify_all();
  }
  std::lock_guard<std::mutex> hold(self->lock);
  worker->ended = true;
  // Its page's jobs may run again.
  self->jobsReady.notify_all();
  // While the runner lives it holds the worker too (among its threads, given up, or in Stop), so the interpreter is
  // freed there, not here.
  worker.reset();
  self->changed.notify_all();
}

void ScriptRunner::Shared::GiveUp(const std::shared_ptr<ScriptWorker>& worker) {
  // A use of the engine already past the gate ends by itself; Stop waits for it before the engine goes.
  worker->givenUp.store(true);
  std::erase(workers, worker);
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
    if (StartWorkers()) exhaustedLogged = false;
    if (workers.empty() && !exhaustedLogged && givenUp.size() >= limits.givenUpThreads) {
      exhaustedLogged = true;
      hold.unlock();
      Log("%s", "every script thread is given up: scripts wait for one of them to end");
      hold.lock();
      continue;
    }
    // Each thread's run is timed on its own: the watchdog wakes at the first deadline of any of them.
    const Clock::time_point now = Clock::now();
    Clock::time_point wake = Clock::time_point::max();
    std::vector<std::shared_ptr<ScriptWorker>> overran;
    for (const std::shared_ptr<ScriptWorker>& worker : workers) {
      if (!worker->busy) continue;
      const Clock::time_point deadline = worker->phaseStart + limits.script.time;
      if (now < deadline) {
        wake = std::min(wake, deadline);
        continue;
      }
      // The phase cannot change under the lock, so the interrupt reaches the run that overran and no other.
      if (worker->interruptedPhase != worker->phase) {
        worker->interruptedPhase = worker->phase;
        worker->scripts.Interrupt();
      }
      if (now < deadline + limits.grace) {
        wake = std::min(wake, deadline + limits.grace);
        continue;
      }
      // With the bound of given-up threads out, the thread stays, holding its page and scene, until one of them
      // ends (that wakes the watchdog) and it can be given up in turn.
      if (givenUp.size() + overran.size() < limits.givenUpThreads) overran.push_back(worker);
    }
    if (overran.empty()) {
      if (wake == Clock::time_point::max()) {
        changed.wait(hold);
      } else {
        changed.wait_until(hold, wake);
      }
      continue;
    }
    std::vector<bool> report;
    for (const std::shared_ptr<ScriptWorker>& worker : overran) {
      GiveUp(worker);
      Charge(*worker);
      // A run that came back late may have logged its stop already, in the moment before it would have told the
      // runner it was done.
      report.push_back(!worker->stopReported.exchange(true));
    }
    StartWorkers();
    hold.unlock();
    const std::string stopped = TimeLimitMessage(limits.script);
    for (const bool one : report) {
      if (one) Log("%s [the script thread did not come back and is given up]", stopped.c_str(), 700);
    }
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
      shared.StartWorkers();
      if (!shared.watchdog.Start("ScriptWatchdog", [&shared] { shared.WatchdogBody(); })) {
        Log("%s", "no script watchdog could be started");
      }
    }
    queued = shared.Enqueue(job, pushedOut, logDrop);
  }
  if (logDrop) {
    Log("%s",
        "scene script events are dropped: their page or scene has its share of the queue, or no script thread runs");
  }
  return queued;
}

void ScriptRunner::Stop() {
  Shared& shared = *m_shared;
  std::vector<std::shared_ptr<ScriptWorker>> workers;
  std::unordered_map<uint64_t, Shared::PageQueue> dropped;
  {
    std::lock_guard<std::mutex> hold(shared.lock);
    shared.stopping.store(true);
    workers.swap(shared.workers);
    dropped.swap(shared.pages);
    shared.clients.clear();
    shared.queuedJobs = 0;
    shared.queuedBytes = 0;
    for (const std::shared_ptr<ScriptWorker>& worker : workers) {
      if (worker->busy) worker->scripts.Interrupt();
    }
    shared.jobsReady.notify_all();
    shared.changed.notify_all();
  }
  dropped.clear();
  shared.watchdog.Join();
  std::vector<std::shared_ptr<ScriptWorker>> outside;
  {
    // The threads share one grace to end in.
    std::unique_lock<std::mutex> hold(shared.lock);
    const Clock::time_point until = Clock::now() + shared.limits.grace;
    size_t late = 0;
    for (const std::shared_ptr<ScriptWorker>& worker : workers) {
      if (shared.changed.wait_until(hold, until, [&] { return worker->ended; })) continue;
      shared.GiveUp(worker);
      ++late;
    }
    outside = shared.givenUp;
    hold.unlock();
    for (size_t i = 0; i < late; ++i) Log("%s", "a script thread did not end with the engine and is given up");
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

size_t ScriptRunner::IdleInterpreterBytes() const { return m_shared->interpreters->IdleBytes(); }

uint64_t ScriptRunner::FinishedRuns() const {
  std::lock_guard<std::mutex> hold(m_shared->lock);
  return m_shared->finished;
}

bool ScriptRunner::WaitForFinishedRuns(uint64_t count, std::chrono::milliseconds limit) const {
  Shared& shared = *m_shared;
  std::unique_lock<std::mutex> hold(shared.lock);
  return shared.changed.wait_for(hold, limit, [&] { return shared.finished >= count; });
}
