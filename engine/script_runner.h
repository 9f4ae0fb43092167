// ScriptRunner: the engine's script threads, which run every scene script, their bounded queue and their watchdog.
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
  // The page the event came from: the client connection that bound the window (see ScriptPageOf). Jobs of page 0
  // count as one page.
  uint64_t page = 0;
  // The client the page belongs to: the process at the other end of that connection (see ScriptClientOf). The
  // script threads are fair to clients first, then to the pages of each.
  uint64_t client = 0;

  // What the job holds of its own, for the queue's bound.
  size_t Bytes() const { return sizeof(ScriptJob) + handler.size() + argument.size(); }
};

// The page of an event that came through a client window: the client connection that bound the window, or, for a
// window bound outside a client's call, the window itself, as a page of its own.
inline uint64_t ScriptPageOf(uint64_t connection, uint32_t clientWindow) {
  return connection != 0 ? connection : (uint64_t{1} << 63) | clientWindow;
}

// The client of a page: the peer process of its connection, so that the many pages of one browser share one
// client's part; a page whose process is not known is a client of its own. Process keys lie apart from page keys
// (connection serials stay far below 2^62, pages of windows have bit 63).
inline uint64_t ScriptClientOf(int32_t process, uint64_t page) {
  return process > 0 ? (uint64_t{1} << 62) | static_cast<uint32_t>(process) : page;
}

struct ScriptRunnerLimits {
  // Script threads running jobs side by side (at least 1). A page runs on one of them at a time, so its events run
  // in order and one page holds at most one thread; a scene, whose interpreter one run uses at a time, likewise.
  size_t threads = 1;
  // Jobs waiting for the script threads, per scene instance, per page and in all. The thread serves the clients by
  // the script time each has used, then the pages of a client by theirs (see ScriptRunner), a page's scenes in turn,
  // one job each.
  // A job past its scene's bound is dropped. Past its page's bound, the page's scene with the most jobs gives up its
  // newest, when it has more than the job's own scene; else the job is dropped. Past a bound in all, the client with
  // the most jobs waiting gives up the newest of its biggest page's biggest scene, when it has more than the job's
  // own client; inside the job's client, its page with the most, when it has more than the job's own page; else the
  // job's page's biggest scene, else the job itself. So what one client sends never pushes out a smaller share of
  // another client's, nor one page's of another page's, nor one scene's of another's.
  // A drag across two objects alone is five events (enter, down, leave, up, enter) that may come faster than the
  // threads run them: a scene's share holds a few such bursts, so ordinary input is never dropped.
  size_t sceneJobs = 16;
  size_t pageJobs = 32;
  size_t pageBytes = 256u << 10;
  size_t queueJobs = 256;
  size_t queueBytes = 1u << 20;
  // Pages, and clients, whose use of the script time is remembered, jobs waiting or not; past it, the one served
  // longest ago of those with no job waiting is forgotten (a client with its pages), and comes back as new.
  size_t pageRecords = 1024;
  // The clock the pages' script time is read from (tests stand in for it).
  std::chrono::steady_clock::time_point (*pageClock)() = &std::chrono::steady_clock::now;
  // How long past a run's time limit (after it was interrupted) the watchdog still waits before it gives the
  // thread up and starts another.
  std::chrono::milliseconds grace{250};
  // Given-up threads that have not ended yet, over all the script threads; each given up is replaced while fewer
  // than this many are out, and once this many are, scripts wait for one of them to end (the threads not given up
  // go on). A page whose run was given up has none of its jobs run while that thread is out (they wait, within the
  // queue's bounds), so one page holds at most one of them and the other pages' scripts keep running.
  size_t givenUpThreads = 4;
  // The stack of each script thread.
  size_t stackBytes = 16u << 20;
  ScriptLimits script;
};

// Runs the scene scripts on threads of their own (limits.threads), so that no thread serving clients ever runs or
// waits for Lua, and a page's event waits for a busy run only when every script thread has one under way.
// The threads are shared fairly in two levels, by clients (processes) and by the pages of each, whatever number of
// pages a client has and of scenes a page shows: a free thread takes the oldest job of the next scene in turn of the
// page that has used the least script time (its runs' wall time) among the waiting pages of the client that has used
// the least among the waiting clients, the one served longest ago first among equals; it skips a page whose run is
// under way on another thread and a scene another thread runs (the page's next scene then takes the turn). A
// client's runs under way count, in that choice, for the time they have taken so far, so that a client already
// holding threads goes after one holding fewer. At each level the floor is the least used by one with jobs waiting
// or a run under way on any thread, never lowered; once nothing waits or runs, the least used by those served since
// it last did, so that one using the threads alone saves nobody else credit. One coming back (none of its jobs
// waited) at or above the floor stays where it is. Below it, those coming back share one time limit of credit,
// however many threads: one is placed no lower than the floor less what of the credit is not lent, and the credit is
// lent for its whole run, since that run may take a time limit whatever its last ones took; what the run took is
// given back only as the floor rises. One coming back below the floor while the credit is lent is placed just above
// the floor, after those that stand at it. One never served (or forgotten) is charged a whole run in advance until
// its run takes its place: it comes in one time limit above the floor, behind the new ones already waiting. Records
// are kept while no job waits, up to a bound. So a page whose runs are short waits, while every thread is busy, only
// for the first of the runs under way to end and at most one run of one that came back below the floor, however many
// pages, new, busy or coming back, of its own client or of others flood, until its runs since they came in add up to
// a time limit; only then do new ones still waiting go first, one run each. That holds while it stays at the floor;
// coming back below it, it waits besides for those at the floor, and for one run of each page lifted to the floor
// with it that had used less than it, those runs shared among the threads: a page that kept still while one with
// more use ran alone (that lone run raising the floor above it) waits for every page that kept still since long ago
// and comes back with it, about their number divided by the threads' runs. A new page waits at most for a time limit
// of the runs of each page that has run, spread over the threads.
// Submit never waits for a script. Threads start with the first job; one watchdog times every thread's run. The
// runner's lock is a leaf; a script thread's gate (held around each engine function) comes before every engine
// lock, and Stop, the one that waits for it, holds no engine lock.
class ScriptRunner {
 public:
  explicit ScriptRunner(JEX_IScriptHost& host, ScriptRunnerLimits limits = {});
  // Stops first.
  ~ScriptRunner();
  ScriptRunner(const ScriptRunner&) = delete;
  ScriptRunner& operator=(const ScriptRunner&) = delete;

  // Queues the job for the script threads; false (one log line per burst) when it is dropped: its scene has its
  // share of the queue, no script thread can run, or the runner has stopped.
  bool Submit(ScriptJob job);
  // Ends the script threads: runs in progress are interrupted, and given up when they have not come back within
  // the grace; jobs still queued are dropped. Afterwards no script thread touches the engine. Call it holding no
  // engine lock. Later jobs are dropped.
  void Stop();

  // Given-up threads that have not ended yet.
  size_t GivenUpCount() const;
  // The bytes the idle scene interpreters hold (tests and dumps).
  size_t IdleInterpreterBytes() const;
  // Jobs whose run came to its end (whether the script failed or not), since the start.
  uint64_t FinishedRuns() const;
  // Waits until `count` runs have come to their end since the start, for at most `limit`; true when they have.
  // A run given up never comes to its end.
  bool WaitForFinishedRuns(uint64_t count, std::chrono::milliseconds limit) const;

  struct Shared;

 private:
  std::shared_ptr<Shared> m_shared;
};
