// Fetch lanes: a thread per holder with network downloads in flight, each with its own file loader, run in the
// order the holder queued them, cancelled by pipe.
#include "server/fetch_lanes.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/logger.h"
#include "core/text_convert.h"
#include "engine/script_runner.h"
#include "loader/file_loader.h"
#include "platform/clock.h"
#include "platform/com/server_connection.h"
#include "platform/file.h"
#include "platform/file_search.h"
#include "platform/process.h"
#include "platform/thread.h"

namespace pomly::server {

namespace {

thread_local LaneContext* t_lane = nullptr;

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  std::string head(text.substr(0, prefix.size()));
  ToLowerInPlace(head);
  return head == prefix;
}

}  // namespace

bool DownloadsOverNetwork(const CommandRecord& record) {
  switch (record.type) {
    case JEX_COMMAND_PLAYLIST_LOAD:
      return true;
    case JEX_COMMAND_IMPORT:
    case JEX_COMMAND_LOADIMAGE:
      return StartsWithNoCase(record.text1, "http://") || StartsWithNoCase(record.text1, "ftp://");
    default:
      return false;
  }
}

LaneContext* CurrentLane() { return t_lane; }

bool LaneYielded() {
  const LaneContext* lane = t_lane;
  return lane != nullptr && lane->yielded != nullptr && lane->yielded->load();
}

void LaneCommitted() {
  LaneContext* lane = t_lane;
  if (lane == nullptr) return;
  lane->mayYield = false;
  if (lane->lanes != nullptr) {
    std::lock_guard<std::mutex> lock(lane->lanes->m_mutex);
    lane->lanes->CommittedLocked(lane->holder);
  }
}

YieldableDownload::YieldableDownload() {
  LaneContext* lane = t_lane;
  if (lane == nullptr || lane->lanes == nullptr || !lane->mayYield) return;
  m_lanes = lane->lanes;
  std::lock_guard<std::mutex> lock(m_lanes->m_mutex);
  m_lanes->DownloadBegins(lane->holder);
}

bool YieldableDownload::End() {
  if (m_lanes != nullptr) {
    std::lock_guard<std::mutex> lock(m_lanes->m_mutex);
    m_yielded = m_lanes->DownloadEnds(t_lane->holder);
    m_lanes = nullptr;
  }
  return m_yielded;
}

DownloadWithoutRole::DownloadWithoutRole() {
  LaneContext* lane = t_lane;
  if (lane == nullptr || lane->role == nullptr) return;
  m_role = lane->role;
  m_role->unlock();
}

DownloadWithoutRole::~DownloadWithoutRole() {
  if (m_role != nullptr) m_role->lock();
}

FetchLanes::FetchLanes(Runner run, Dropper drop, std::function<size_t()> bound, std::function<uint64_t()> nowMs)
    : m_run(std::move(run)),
      m_drop(std::move(drop)),
      m_bound(bound ? std::move(bound) : FetchLaneBound),
      m_now(nowMs ? std::move(nowMs) : platform::MonotonicMilliseconds) {}

FetchLanes::~FetchLanes() { Stop(); }

void FetchLanes::Submit(std::unique_ptr<CommandRecord> record) {
  if (!record) return;
  std::lock_guard<std::mutex> lock(m_mutex);
  auto job = std::make_shared<Job>();
  job->holder = record->owner;
  job->client = ScriptClientOf(record->ownerProcess, record->owner);
  m_byPipe[record->pipeKey] = job;
  job->record = std::move(record);
  if (m_stopping) job->cancelled.store(true);
  Lane& lane = m_lanes[job->holder];
  lane.client = job->client;
  lane.jobs.push_back(std::move(job));
  if (!lane.served) ServeLocked(lane.jobs.back()->holder);
}

size_t FetchLaneBound() {
  return static_cast<size_t>(std::min<uint64_t>(kMaxFetchLanes, platform::DownloadBound()));
}

size_t ProcessLaneShare(size_t bound) {
  const size_t threeQuarters = bound / 4 * 3 + (bound % 4 * 3 + 3) / 4;
  return std::max<size_t>(1, std::min(threeQuarters, bound == 0 ? 0 : bound - 1));
}

std::string LaneStagingPrefix(uint32_t serial) {
  return ".lane" + std::to_string(platform::CurrentProcessId()) + "-" + std::to_string(serial) + ".";
}

std::string EngineMarkName(uint32_t pid) { return ".engine" + std::to_string(pid) + ".lock"; }

EngineFolderMark::EngineFolderMark(const std::string& folder) {
  if (folder.empty()) return;
  if (!m_lock.Take(folder + EngineMarkName(static_cast<uint32_t>(platform::CurrentProcessId())))) {
    if (JEX_Logger* logger = JEX_Logger::Instance()) {
      logger->LogToFile("Import", 200, "The engine's mark in the data directory could not be made: engines started "
                                       "later keep the staging files of its downloads only while its process runs");
    }
  }
}

size_t RemoveStaleStagingFiles(const std::string& folder) {
  const auto self = static_cast<uint32_t>(platform::CurrentProcessId());
  // What the marks say: for each id with a mark, whether its engine runs (the marks of ended engines are removed).
  std::map<uint32_t, bool> marked;
  bool anotherEngineRuns = false;
  for (const std::string& name : platform::FindFilesWithSuffix(folder, ".lock")) {
    // ".engine" <digits> ".lock"
    std::string_view rest(name);
    if (!rest.starts_with(".engine")) continue;
    rest.remove_prefix(7);
    const size_t digits = std::min(rest.find_first_not_of("0123456789"), rest.size());
    if (digits == 0 || digits > 10 || rest.substr(digits) != ".lock") continue;
    const uint64_t pid = std::stoull(std::string(rest.substr(0, digits)));
    if (pid > UINT32_MAX || pid == self || EngineMarkName(static_cast<uint32_t>(pid)) != name) continue;
    const bool runs = platform::CheckLockFile(folder + name) == platform::LockFileState::Held;
    marked[static_cast<uint32_t>(pid)] = runs;
    anotherEngineRuns = anotherEngineRuns || runs;
  }
  const auto engineRuns = [&](uint32_t pid) {
    if (pid == self) return false;
    const auto mark = marked.find(pid);
    if (mark != marked.end()) return mark->second;
    // No mark (an engine of an earlier kind, or one whose mark could not be made): its files stay while its
    // process runs.
    return pid <= static_cast<uint32_t>(INT32_MAX) &&
           !platform::AwaitProcessEnd(static_cast<platform::ProcessId>(pid), 0);
  };
  return RemoveStaleStagingFiles(folder, engineRuns, anotherEngineRuns);
}

size_t RemoveStaleStagingFiles(const std::string& folder, const std::function<bool(uint32_t pid)>& engineRuns,
                               bool anotherEngineRuns) {
  std::map<uint32_t, bool> runs;  // what engineRuns said of each id met
  size_t removed = 0;
  for (const std::string& name : platform::FindFilesWithSuffix(folder, "")) {
    // ".lane" <digits> "." <name> (the earlier form) or ".lane" <pid> "-" <digits> "." <name>.
    std::string_view rest(name);
    if (!rest.starts_with(".lane")) continue;
    rest.remove_prefix(5);
    const size_t digits = std::min(rest.find_first_not_of("0123456789"), rest.size());
    if (digits == 0 || digits > 10 || digits == rest.size()) continue;
    const uint64_t first = std::stoull(std::string(rest.substr(0, digits)));
    bool stale = false;
    if (rest[digits] == '.') {
      // Whose such a file was cannot be told: it goes only when no other engine runs at all.
      stale = !anotherEngineRuns;
    } else if (rest[digits] == '-') {
      const std::string_view serial = rest.substr(digits + 1);
      const size_t serialDigits = std::min(serial.find_first_not_of("0123456789"), serial.size());
      if (serialDigits == 0 || serialDigits == serial.size() || serial[serialDigits] != '.') continue;
      if (first > UINT32_MAX) continue;
      const auto pid = static_cast<uint32_t>(first);
      auto known = runs.find(pid);
      if (known == runs.end()) known = runs.emplace(pid, engineRuns(pid)).first;
      stale = !known->second;
    }
    if (stale && platform::DeleteFile(folder + name)) ++removed;
  }
  if (removed != 0) {
    if (JEX_Logger* logger = JEX_Logger::Instance()) {
      logger->LogToFile("Import", 200, "Removed %zu staging files of engines that no longer run", removed);
    }
  }
  return removed;
}

size_t FetchLanes::LanesOfClientLocked(uint64_t client) const {
  const auto found = m_clientLanes.find(client);
  return found == m_clientLanes.end() ? 0 : found->second;
}

void FetchLanes::CountOutLocked(uint64_t client) {
  const auto found = m_clientLanes.find(client);
  if (found != m_clientLanes.end() && --found->second == 0) m_clientLanes.erase(found);
}

std::map<uint64_t, FetchLanes::Lane>::iterator FetchLanes::TakeWaitingLocked() {
  const size_t share = ProcessLaneShare(m_bound());
  auto chosenLane = m_lanes.end();
  size_t fewest = SIZE_MAX;
  for (auto it = m_unserved.begin(); it != m_unserved.end();) {
    const auto lane = m_lanes.find(*it);
    if (lane == m_lanes.end() || lane->second.served || lane->second.jobs.empty()) {
      // Served meanwhile, or gone: no longer waiting.
      it = m_unserved.erase(it);
      continue;
    }
    const size_t held = LanesOfClientLocked(lane->second.client);
    // The first of the fewest is the one that has waited longest among them.
    if (held < share && held < fewest) {
      fewest = held;
      chosenLane = lane;
    }
    ++it;
  }
  if (chosenLane == m_lanes.end()) return chosenLane;
  // A holder may be queued more than once (a submit while it waited); every entry of it goes.
  const uint64_t holder = chosenLane->first;
  std::erase(m_unserved, holder);
  chosenLane->second.served = true;
  ++m_clientLanes[chosenLane->second.client];
  return chosenLane;
}

void FetchLanes::DownloadBegins(uint64_t holder) {
  const auto lane = m_lanes.find(holder);
  if (lane == m_lanes.end() || !lane->second.running) return;
  lane->second.running->yieldable = true;
  // A holder may have waited while no lane could give way.
  YieldForWaitersLocked();
}

void FetchLanes::CommittedLocked(uint64_t holder) {
  const auto lane = m_lanes.find(holder);
  if (lane != m_lanes.end() && lane->second.running) lane->second.running->committed = true;
}

bool FetchLanes::DownloadEnds(uint64_t holder) {
  const auto lane = m_lanes.find(holder);
  if (lane == m_lanes.end() || !lane->second.running) return false;
  lane->second.running->yieldable = false;
  return lane->second.running->yielded.load();
}

FetchLanes::Lane* FetchLanes::ChooseYieldingLane(const std::vector<Lane*>& lanes, size_t keep, uint64_t now,
                                                  uint64_t& due) {
  const auto startedBefore = [](const Job& a, const Job& b) {
    return a.runSince != b.runSince ? a.runSince < b.runSince : a.runSerial < b.runSerial;
  };
  // The `keep` commands that started first are what a stop would throw away most of: the process keeps that many
  // lanes anyway, so they run on to their end however others come, and the next oldest then take their place.
  std::vector<Lane*> order(lanes);
  std::sort(order.begin(), order.end(),
            [&](const Lane* a, const Lane* b) { return startedBefore(*a->running, *b->running); });
  Lane* chosen = nullptr;
  for (size_t i = std::min(keep, order.size()); i < order.size(); ++i) {
    Lane* lane = order[i];
    const Job& job = *lane->running;
    if (!job.yieldable || lane->loader == nullptr) continue;  // not downloading now
    // A command that just got its lane runs a while first: a holder that waits gets a lane within that time, and
    // a lane that just passed between processes is not taken back at once.
    if (now - job.runSince < kLaneYieldAfterMs) {
      due = std::min(due, job.runSince + kLaneYieldAfterMs);
      continue;
    }
    // Of the rest, the one that started last (the least work lost).
    if (chosen == nullptr || startedBefore(*chosen->running, job)) chosen = lane;
  }
  return chosen;
}

void FetchLanes::YieldForWaitersLocked() {
  m_yieldDue = 0;
  if (m_stopping || m_unserved.empty()) return;
  const size_t bound = m_bound();
  if (m_threads < bound) return;  // a lane is free, or no thread starts: nothing to take back
  // The holders that wait, per process, and the processes that hold or wait for lanes.
  std::map<uint64_t, std::set<uint64_t>> waiting;
  for (uint64_t holder : m_unserved) {
    const auto lane = m_lanes.find(holder);
    if (lane == m_lanes.end() || lane->second.served || lane->second.jobs.empty()) continue;
    waiting[lane->second.client].insert(holder);
  }
  size_t processes = m_clientLanes.size();
  for (const auto& [client, holders] : waiting) {
    if (m_clientLanes.count(client) == 0) ++processes;
  }
  const size_t fair = std::max<size_t>(1, bound / std::max<size_t>(1, processes));
  size_t wanted = 0;
  for (const auto& [client, holders] : waiting) {
    const size_t held = LanesOfClientLocked(client);
    if (held < fair) wanted += std::min(holders.size(), fair - held);
  }
  if (wanted <= m_yieldsPending) return;
  wanted -= m_yieldsPending;
  // Per process: its lanes giving way already, and those whose command may still give way.
  std::map<uint64_t, size_t> giving;
  std::map<uint64_t, std::vector<Lane*>> yieldable;
  std::map<uint64_t, size_t> committed;  // lanes whose command gives way no more
  for (auto& [holder, lane] : m_lanes) {
    if (!lane.running) continue;
    if (lane.running->yielded.load()) {
      ++giving[lane.client];
    } else if (lane.running->committed) {
      ++committed[lane.client];
    } else {
      yieldable[lane.client].push_back(&lane);
    }
  }
  const auto keeps = [&](uint64_t client) {
    const auto found = giving.find(client);
    return LanesOfClientLocked(client) - (found == giving.end() ? 0 : found->second);
  };
  const uint64_t now = m_now();
  uint64_t due = UINT64_MAX;
  for (; wanted != 0; --wanted) {
    // Of the process that keeps the most lanes (more than its fair part) and has one that may give way now, the
    // lane it gives up.
    Lane* chosen = nullptr;
    size_t most = 0;
    for (auto& [client, lanes] : yieldable) {
      const size_t kept = keeps(client);
      if (kept <= fair || kept <= most) continue;
      // It keeps its fair part: its committed commands and, up to that part, its oldest downloads.
      const auto fixed = committed.find(client);
      const size_t held = fixed == committed.end() ? 0 : fixed->second;
      if (Lane* lane = ChooseYieldingLane(lanes, fair > held ? fair - held : 0, now, due)) {
        chosen = lane;
        most = kept;
      }
    }
    if (chosen == nullptr) break;
    std::erase(yieldable[chosen->client], chosen);
    chosen->running->yielded.store(true);
    chosen->loader->AbortQuietly();
    ++giving[chosen->client];
    ++m_yieldsPending;
    ++m_yields;
  }
  if (wanted == 0 || due == UINT64_MAX) return;
  // Holders still wait for a lane that may give way later: the watcher looks again then.
  m_yieldDue = due;
  if (!m_watcher.Running() || m_watcher.Finished()) {
    m_watcher.Join();
    if (!m_watcher.Start("FetchLaneWatch", [this] { Watch(); }) && !m_watcherLogged) {
      m_watcherLogged = true;
      if (JEX_Logger* logger = JEX_Logger::Instance()) {
        logger->LogToFile("Import", 500, "No thread to watch the download lanes: a waiting download gets a lane "
                          "given up only when another download starts or ends");
      }
    }
  }
  m_watch.notify_all();
}

void FetchLanes::Watch() {
  // A clock that tests move on its own gives no notice: the watcher looks at it again at least this often.
  constexpr uint64_t kLookAgainMs = 20;
  std::unique_lock<std::mutex> lock(m_mutex);
  while (!m_watcherStop) {
    if (m_yieldDue == 0) {
      m_watch.wait(lock);
      continue;
    }
    const uint64_t now = m_now();
    if (now >= m_yieldDue) {
      YieldForWaitersLocked();
      continue;
    }
    m_watch.wait_for(lock, std::chrono::milliseconds(std::min(m_yieldDue - now, kLookAgainMs)));
  }
}

void FetchLanes::ServeLocked(uint64_t holder) {
  Lane& lane = m_lanes[holder];
  const size_t bound = m_bound();
  const size_t held = LanesOfClientLocked(lane.client);
  const size_t share = ProcessLaneShare(bound);
  if (m_threads >= bound && !m_fullLogged) {
    m_fullLogged = true;
    if (JEX_Logger* logger = JEX_Logger::Instance()) {
      logger->LogToFile("Import", 500, "%zu download lanes run, the most the descriptor limit leaves room for: "
                        "further downloads wait for a lane", m_threads);
    }
  } else if (m_threads < bound && held >= share && !m_shareLogged) {
    m_shareLogged = true;
    if (JEX_Logger* logger = JEX_Logger::Instance()) {
      const int32_t process = lane.jobs.empty() ? 0 : lane.jobs.back()->record->ownerProcess;
      logger->LogToFile("Import", 500, "The pages of process %d hold %zu of %zu download lanes, the most one process "
                        "may hold: its further downloads wait for a lane", process, held, bound);
    }
  }
  if (m_threads < bound && held < share) {
    const uint32_t serial = m_nextSerial++;
    lane.served = true;
    ++m_threads;
    ++m_clientLanes[lane.client];
    if (platform::StartDetachedThread("FetchLane", 0, [this, holder, serial] { Serve(holder, serial); })) return;
    lane.served = false;
    --m_threads;
    CountOutLocked(lane.client);
    if (JEX_Logger* logger = JEX_Logger::Instance()) {
      logger->LogToFile("Import", 500, "No thread for a download lane: its downloads wait for another lane");
    }
  }
  m_unserved.push_back(holder);
  YieldForWaitersLocked();
}

void FetchLanes::Serve(uint64_t holder, uint32_t serial) {
  {
    // The loader lives on the lane, and goes before the lane is counted out.
    FileLoader loader;
    loader.ServeAsLane(LaneStagingPrefix(serial));
    LaneContext context;
    context.loader = &loader;
    context.lanes = this;
    t_lane = &context;
    bool gaveWay = false;  // the last command gave its lane up: the lane serves a waiting holder next
    for (;;) {
      std::shared_ptr<Job> job;
      {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto lane = gaveWay ? m_lanes.end() : m_lanes.find(holder);
        gaveWay = false;
        if (lane != m_lanes.end() && lane->second.jobs.empty()) {
          CountOutLocked(lane->second.client);
          m_lanes.erase(lane);
          lane = m_lanes.end();
        }
        if (lane == m_lanes.end()) {
          // Nothing left of this holder: the lane serves the waiting holder whose process holds the fewest lanes
          // (of those within their process's share), of equals the one that has waited longest; else it ends.
          lane = TakeWaitingLocked();
          if (lane == m_lanes.end()) break;
          holder = lane->first;
        }
        job = std::move(lane->second.jobs.front());
        lane->second.jobs.pop_front();
        job->runSince = m_now();
        job->committed = false;
        job->runSerial = m_nextRun++;
        lane->second.running = job;
        lane->second.loader = &loader;
        // A cancel before this point is in the job's flag; one from now on reaches the loader too.
        loader.ResetAbort();
        if (job->cancelled.load()) loader.Abort();
      }
      context.cancelled = &job->cancelled;
      context.yielded = &job->yielded;
      context.holder = holder;
      context.mayYield = true;
      m_run(*job->record, context);
      context.cancelled = nullptr;
      context.yielded = nullptr;
      {
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto lane = m_lanes.find(holder);
        if (lane != m_lanes.end()) {
          lane->second.running.reset();
          lane->second.loader = nullptr;
        }
        if (job->yielded.load() && lane != m_lanes.end()) {
          // Given up to another process's holder: the command goes back, unfinished, to the head of its holder's
          // queue (still in flight for a cancel), and the holder waits for a lane as any other.
          job->yielded.store(false);
          job->yieldable = false;
          ++job->gaveWay;
          --m_yieldsPending;
          lane->second.jobs.push_front(std::move(job));
          lane->second.served = false;
          CountOutLocked(lane->second.client);
          m_unserved.push_back(holder);
          gaveWay = true;
          continue;
        }
        if (job->yielded.exchange(false)) --m_yieldsPending;
        const auto byPipe = m_byPipe.find(job->record->pipeKey);
        if (byPipe != m_byPipe.end() && byPipe->second == job) m_byPipe.erase(byPipe);
      }
      job->record.reset();
    }
    t_lane = nullptr;
  }
  std::lock_guard<std::mutex> lock(m_mutex);
  --m_threads;
  // A holder that came while this lane was ending (its loader going) found every lane taken and waits: nothing else
  // may end or start for a long time, so the place this lane leaves goes to the waiting at once.
  if (!m_stopping) StartWaitingLanesLocked();
  if (m_unserved.empty()) m_fullLogged = m_shareLogged = false;
  m_laneEnded.notify_all();
}

void FetchLanes::StartWaitingLanesLocked() {
  while (m_threads < m_bound()) {
    const auto lane = TakeWaitingLocked();
    if (lane == m_lanes.end()) return;
    const uint64_t holder = lane->first;
    const uint32_t serial = m_nextSerial++;
    ++m_threads;
    if (platform::StartDetachedThread("FetchLane", 0, [this, holder, serial] { Serve(holder, serial); })) continue;
    --m_threads;
    lane->second.served = false;
    CountOutLocked(lane->second.client);
    m_unserved.push_front(holder);
    return;
  }
}

void FetchLanes::CancelLocked(Job& job) {
  job.cancelled.store(true);
  const auto lane = m_lanes.find(job.holder);
  if (lane != m_lanes.end() && lane->second.running.get() == &job && lane->second.loader != nullptr) {
    lane->second.loader->Abort();
  }
}

void FetchLanes::CancelPipe(const PipeKey& pipe) {
  std::lock_guard<std::mutex> lock(m_mutex);
  const auto found = m_byPipe.find(pipe);
  if (found != m_byPipe.end()) CancelLocked(*found->second);
}

void FetchLanes::Stop() {
  std::deque<std::shared_ptr<Job>> unrun;
  {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_stopping = true;
    for (auto& [pipe, job] : m_byPipe) CancelLocked(*job);
    // The watcher ends first (it takes this mutex to look); while stopping, nothing starts it again.
    m_watcherStop = true;
    m_watch.notify_all();
    lock.unlock();
    m_watcher.Join();
    lock.lock();
    m_watcherStop = false;
    m_yieldDue = 0;
    m_laneEnded.wait(lock, [this] { return m_threads == 0; });
    // Lanes that never got a thread (the system gave none) hold commands no lane will run now.
    for (auto& [holder, lane] : m_lanes) {
      for (std::shared_ptr<Job>& job : lane.jobs) unrun.push_back(std::move(job));
    }
    m_lanes.clear();
    m_unserved.clear();
    m_clientLanes.clear();
    m_byPipe.clear();
    // Nothing runs now: a pipeline started again takes new commands uncancelled.
    m_stopping = false;
  }
  for (const std::shared_ptr<Job>& job : unrun) {
    if (m_drop) m_drop(*job->record);
  }
}

size_t FetchLanes::LaneCount() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_threads;
}

size_t FetchLanes::Yields() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_yields;
}

size_t FetchLanes::InFlight() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_byPipe.size();
}

}  // namespace pomly::server
