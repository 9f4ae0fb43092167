// FetchLanes: the import-queue commands that download over the network run on a lane of the page (client
// connection), command server or console that queued them, so that a slow download holds only its own holder's work.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/file_lock.h"
#include "platform/thread.h"
#include "server/command_record.h"
#include "server/fair_mutex.h"

class FileLoader;

namespace pomly::server {

// Lanes at once: one per holder with such a command in flight, so as many as there are connections (8,192 at
// most), station command servers and the console, and no more than the process's descriptor limit leaves room for
// (platform::DownloadBound: 16 within the engine's own reserve, more from what the limit leaves past the room of
// 4,096 connections). The holders of one client process (the pages of a browser) hold at most its share of them
// (ProcessLaneShare). Past these (or when the system starts no more threads), a holder's commands wait for the next
// lane to come free; a freed lane goes to the waiting holder whose process holds the fewest lanes, of equals the one
// that has waited longest.
//
// The lanes are shared out max-min fair over the processes that hold or wait for one: a process's fair part is the
// bound divided by their number (at least one). When every lane is taken and a holder waits whose process holds
// fewer than its fair part, a lane of the process that holds the most (more than its fair part, of those with a lane
// that may give way now) gives way: it stops its download and puts its command back, unfinished and unreported, at
// the head of its holder's queue, to run again when that holder next gets a lane: from the start, or for a playlist
// load from the scene whose download it stopped (the command keeps what it had done). Only a command whose download
// is in progress, that has done nothing a second run would repeat (LaneCommitted) and that has run
// kLaneYieldAfterMs on its lane gives way; a playlist load that has run that long gives way at any of its scenes'
// downloads, so between two scenes it holds its lane no longer than any download of its process would. Of a
// process's lanes, the one that gives way is chosen so that work is not thrown away over and over: the process
// keeps its fair part of lanes anyway, so its commands that no longer give way and, up to that part, its downloads
// that started first never give way; of the rest, the one that started last does (the least work lost). So a
// process's oldest downloads run to their end at the pace of its fair part, and the next oldest take their place,
// however other processes come and go.
// A lane gives way only to a process below its fair part and only from one above it, so lanes never pass back and
// forth: a process waits about kLaneYieldAfterMs and the stop of one download at most, however many processes stall
// theirs (longer only while the holder of the most has no command that may give way). With more processes that
// want a lane than there are lanes, each holds at most one, and the others wait for a lane to end.
inline constexpr size_t kMaxFetchLanes = 8192 + 256;

// How long a lane's command runs before its lane may give way to another process's holder.
inline constexpr uint64_t kLaneYieldAfterMs = 3000;

// The lanes that may run now: kMaxFetchLanes, or fewer when the descriptor limit in force leaves room for fewer.
size_t FetchLaneBound();

// The lanes the holders of one client process may hold of `bound`: three quarters (rounded up), with at least one
// left to the others, and at least one.
size_t ProcessLaneShare(size_t bound);

// The staging prefix of a lane's downloads: ".lane<pid>-<serial>.", so that an engine can tell the files another
// engine run left from those of an engine that still runs.
std::string LaneStagingPrefix(uint32_t serial);

// The name of an engine's mark in its data folder: ".engine<pid>.lock".
std::string EngineMarkName(uint32_t pid);

// While it lives, marks the data folder as one an engine serves from: its mark (EngineMarkName), locked for as long
// as the engine runs, tells the engines that start later with the same folder that the staging files of its id
// are those of downloads in progress, whatever program file it runs and whether that file was replaced since.
class EngineFolderMark {
 public:
  // The folder ends in "/".
  explicit EngineFolderMark(const std::string& folder);
  bool Held() const { return m_lock.Held(); }

 private:
  platform::LiveLockFile m_lock;
};

// Removes from the folder the staging files that engines no longer running left (an engine that ended while
// downloading): names of this process's id (left by an ended engine of the same id: this one made none yet), of
// an id whose engine's mark is no longer held, and of an id with no mark whose process has ended; and names of the
// earlier form without an id when no other engine's mark is held. The marks of ended engines go too. The folder
// ends in "/". Answers the number of staging files removed. Called once, by an engine that serves, once it holds
// its own mark and before its first download.
size_t RemoveStaleStagingFiles(const std::string& folder);
// The same, with what runs told: whether the engine of an id may still run, and whether any other engine runs.
size_t RemoveStaleStagingFiles(const std::string& folder, const std::function<bool(uint32_t pid)>& engineRuns,
                               bool anotherEngineRuns);

// Whether the command downloads over the network: an IMPORT or LOADIMAGE of an "http://" or "ftp://" URL (any
// case; a redirect leads only to http), and every PLAYLIST_LOAD (its scenes may lie anywhere).
bool DownloadsOverNetwork(const CommandRecord& record);

class FetchLanes;

// What the import executors see of the lane that runs them: its own file loader, its command's cancel, and the
// importer's role (the one lock under which the cache store, the object manager and the scene builds are used),
// which the lane holds except while it downloads.
struct LaneContext {
  FileLoader* loader = nullptr;
  const std::atomic<bool>* cancelled = nullptr;
  // Set when the command gave its lane up (see YieldableDownload): it ends at once, as if it never ran.
  const std::atomic<bool>* yielded = nullptr;
  FairMutex* role = nullptr;  // set while the lane holds it
  FetchLanes* lanes = nullptr;
  uint64_t holder = 0;   // whose command runs
  bool mayYield = true;  // the command has done nothing a second run would repeat
};

// The lane the calling thread serves; null on every other thread.
LaneContext* CurrentLane();

// Whether the calling lane's command gave its lane up: it returns without reporting anything, and is run again.
bool LaneYielded();
// The calling lane's command has done what a second run would repeat (made a playable, imported a scene): its later
// downloads no longer give way to another process's.
void LaneCommitted();

// Around one download of a lane's command: while it runs, the lane may be made to give way to another process's
// waiting holder (its loader stopped quietly). End tells whether it did; nothing on other threads.
class YieldableDownload {
 public:
  YieldableDownload();
  ~YieldableDownload() { End(); }
  YieldableDownload(const YieldableDownload&) = delete;
  YieldableDownload& operator=(const YieldableDownload&) = delete;
  bool End();

 private:
  FetchLanes* m_lanes = nullptr;
  bool m_yielded = false;
};

// Lets the importer's role go for the length of a download on a lane and takes it back afterwards; nothing on
// other threads (the importer thread keeps its role: its own downloads are local files only). The role is a
// FairMutex, so once the download ends the lane waits for at most one of the importer's commands (the one running,
// or the next one if the importer asked for the role first) and one hold of each other lane that asked first; with
// a plain mutex the importer, taking the role back after each command, had kept a lane waiting for hundreds.
class DownloadWithoutRole {
 public:
  DownloadWithoutRole();
  ~DownloadWithoutRole();
  DownloadWithoutRole(const DownloadWithoutRole&) = delete;
  DownloadWithoutRole& operator=(const DownloadWithoutRole&) = delete;

 private:
  FairMutex* m_role = nullptr;
};

class FetchLanes {
 public:
  // Runs one command on the calling lane; the command has passed its turn and is finished by `run`.
  using Runner = std::function<void(CommandRecord&, LaneContext&)>;
  // Gives back what a command never run still holds (a stop with no lane left to run it).
  using Dropper = std::function<void(const CommandRecord&)>;
  // `bound` tells the lanes that may run now (FetchLaneBound when not given); `nowMs` is the monotonic millisecond
  // clock by which a command's time on its lane is told (platform::MonotonicMilliseconds when not given).
  FetchLanes(Runner run, Dropper drop, std::function<size_t()> bound = nullptr,
             std::function<uint64_t()> nowMs = nullptr);
  ~FetchLanes();
  FetchLanes(const FetchLanes&) = delete;
  FetchLanes& operator=(const FetchLanes&) = delete;

  // The command runs on its holder's lane once the holder's commands taken before it have run.
  void Submit(std::unique_ptr<CommandRecord> record);
  // The pipe's command in flight, waiting for its lane or running, is cancelled, and its download stops.
  void CancelPipe(const PipeKey& pipe);
  // Cancels every command in flight and waits until every lane has ended; later submits are run cancelled.
  void Stop();

  size_t LaneCount() const;
  size_t InFlight() const;
  // Commands that gave their lane up to another process's holder, since the lanes were made.
  size_t Yields() const;

 private:
  friend class YieldableDownload;
  friend void LaneCommitted();
  struct Job {
    std::unique_ptr<CommandRecord> record;
    uint64_t holder = 0;
    uint64_t client = 0;  // the holder's process, or the holder when its process is not known
    std::atomic<bool> cancelled{false};
    std::atomic<bool> yielded{false};
    bool yieldable = false;  // its download runs and it may give way (under m_mutex)
    uint64_t runSince = 0;   // when its current run started on a lane (the lanes' clock)
    uint64_t runSerial = 0;  // the order of that start, between runs that started in one millisecond
    uint32_t gaveWay = 0;    // times it gave its lane up
    bool committed = false;  // this run did what a second run would repeat: it gives way no more
  };
  struct Lane {
    std::deque<std::shared_ptr<Job>> jobs;
    uint64_t client = 0;              // as Job::client
    bool served = false;              // a thread serves it
    std::shared_ptr<Job> running;     // the job that thread runs
    FileLoader* loader = nullptr;     // that thread's loader while it runs a job
  };

  // With m_mutex held: a thread for the holder's lane, or the holder queued for the next free one.
  void ServeLocked(uint64_t holder);
  void Serve(uint64_t holder, uint32_t serial);
  // With m_mutex held: the waiting holder a freed lane serves (its lane marked served and counted to its client),
  // or m_lanes.end().
  std::map<uint64_t, Lane>::iterator TakeWaitingLocked();
  // Starts lanes for waiting holders while fewer than the bound run.
  void StartWaitingLanesLocked();
  size_t LanesOfClientLocked(uint64_t client) const;
  void CountOutLocked(uint64_t client);
  void CancelLocked(Job& job);
  // With m_mutex held: the calling lane's download begins (may it give way) or ends (answers whether it gave way).
  void DownloadBegins(uint64_t holder);
  bool DownloadEnds(uint64_t holder);
  // With m_mutex held: when every lane is taken, makes as many lanes give way as holders wait whose process holds
  // fewer than its fair part (less those already giving way). When no lane may give way yet, sets when one may
  // (m_yieldDue) for the watcher.
  void YieldForWaitersLocked();
  // With m_mutex held: the holder's running command did what a second run would repeat.
  void CommittedLocked(uint64_t holder);
  // Of one process's lanes whose command may still give way (none giving way yet), the one whose download gives way
  // at `now` (never one of the `keep` that started first), or null; lowers `due` to when one may when none may yet.
  static Lane* ChooseYieldingLane(const std::vector<Lane*>& lanes, size_t keep, uint64_t now, uint64_t& due);
  // The watcher: looks again when a lane may give way (m_yieldDue), so that a holder waits for no event to come.
  void Watch();

  Runner m_run;
  Dropper m_drop;
  std::function<size_t()> m_bound;
  mutable std::mutex m_mutex;  // after the pipe mutex, never before
  std::condition_variable m_laneEnded;
  std::map<uint64_t, Lane> m_lanes;
  std::map<PipeKey, std::shared_ptr<Job>> m_byPipe;
  std::deque<uint64_t> m_unserved;  // holders whose lane waits for a thread, in the order they asked
  std::map<uint64_t, size_t> m_clientLanes;  // lanes served per client (Job::client), none kept at 0
  size_t m_threads = 0;
  uint32_t m_nextSerial = 1;
  uint64_t m_nextRun = 1;
  size_t m_yieldsPending = 0;  // lanes told to give way whose command has not returned yet
  size_t m_yields = 0;
  bool m_stopping = false;
  bool m_fullLogged = false;  // one line per burst of holders waiting for a lane
  bool m_shareLogged = false;  // the same for holders waiting past their process's share
  std::function<uint64_t()> m_now;
  uint64_t m_yieldDue = 0;  // when a lane may give way to a waiting holder; 0 when none is to
  std::condition_variable m_watch;
  bool m_watcherStop = false;
  bool m_watcherLogged = false;
  platform::Thread m_watcher;  // started at the first time it is needed
};

}  // namespace pomly::server
