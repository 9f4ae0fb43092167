// The collector queue, its senders' shares and its worker thread.
#include "net/collector_controller.h"

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <limits>
#include <tuple>

#include "core/error_event_sink.h"
#include "core/logger.h"
#include "net/collector_cipher.h"
#include "net/soap_runtime.h"

namespace {

std::atomic<JEX_JEXCollectorController*> g_instance{nullptr};
constexpr uint32_t kIdleWaitMs = 1000;

constexpr uint32_t kStatusOk = 221;
constexpr uint32_t kStatusSendFailed = 222;
constexpr uint32_t kStatusRegisterFailed = 223;

// The job stands for its list's registration: no send job of the list runs until it ends.
bool IsRegistrant(const CollectorJob& job) { return job.type == CollectorJob::kRegister || job.registering; }

void LogBurst(uint32_t code, const char* format, uint64_t sender, const char* why) {
  if (JEX_Logger* logger = JEX_Logger::Instance()) logger->LogToFile("Collector", code, format, sender, why);
}

}  // namespace

JEX_JEXCollectorController::JEX_JEXCollectorController(JEX_INetClock* clock, std::unique_ptr<JEX_Blowfish> cipher)
    : m_clock(clock != nullptr ? *clock : SystemNetClock()), m_cipher(std::move(cipher)) {
  g_instance.store(this);
  if (!m_cipher) m_cipher = std::make_unique<JEX_Blowfish>();
  for (platform::Thread& worker : m_workers) worker.Start("Collector", [this] { _JexCollectorThread(this); });
}

JEX_JEXCollectorController::~JEX_JEXCollectorController() {
  {
    std::lock_guard<std::mutex> lock(m_queueLock);
    m_running.store(false);
  }
  m_queued.notify_all();
  for (platform::Thread& worker : m_workers) worker.Join();
  m_cipher.reset();
  {
    std::lock_guard<std::mutex> lock(m_clientLock);
    m_clients.clear();
  }
  {
    std::lock_guard<std::mutex> lock(m_queueLock);
    m_shares.clear();
    m_registering.clear();
    m_heldJobs = 0;
    m_heldBytes = 0;
  }
  JEX_JEXCollectorController* self = this;
  g_instance.compare_exchange_strong(self, nullptr);
}

JEX_JEXCollectorController* JEX_JEXCollectorController::Instance() { return g_instance.load(); }

CollectorRefusal JEX_JEXCollectorController::Send(const std::string& endpointList, const std::string& message,
                                                 uint64_t sender, uint64_t process,
                                                 std::vector<uint32_t> windows) {
  if (process == 0) process = sender;
  const char* why = nullptr;
  std::shared_ptr<JEX_JEXCollectorClient> client;
  uint64_t clientId = 0;
  GivenUpClient givenUp;
  // Counted for the client before anything is queued, so that it is not forgotten meanwhile; what is not queued
  // is given back below.
  size_t counted = 0;
  if (endpointList.size() > kMaxEndpointListBytes) {
    why = "an endpoint list is too long";
  } else {
    std::lock_guard<std::mutex> lock(m_clientLock);
    auto it = m_clients.find(endpointList);
    if (it == m_clients.end()) why = RoomForClientLocked(sender, process, givenUp);
    if (why == nullptr) {
      if (it == m_clients.end()) {
        ClientEntry entry;
        entry.client = std::make_shared<JEX_JEXCollectorClient>(&m_clock, &m_running);
        entry.id = ++m_clientIds;
        it = m_clients.emplace(endpointList, std::move(entry)).first;
      }
      ClientEntry& entry = it->second;
      counted = 2;
      if (entry.jobs == 0) {
        m_busyClients.fetch_add(1);
        entry.busySince = m_clock.Tick();
        entry.tried = false;
      }
      entry.jobs += counted;
      entry.holder = sender;
      entry.process = process;
      entry.lastUse = ++m_uses;
      client = entry.client;
      clientId = entry.id;
    }
  }
  if (givenUp.client) EndGivenUp(givenUp);
  CollectorRefusal refusal;
  bool logNow = false;
  size_t queued = 0;
  std::vector<CollectorJob> pushedOut;
  std::vector<uint64_t> pushedOutBursts;
  {
    // Both jobs of one message go in together or not at all, so that a send never loses its registration.
    std::lock_guard<std::mutex> lock(m_queueLock);
    // A client given up for another sender since it was counted here has had its jobs ended already.
    if (why == nullptr && client->GivenUp()) why = "every client is busy";
    if (why != nullptr) {
      refusal = RefuseLocked(sender, process, kStatusRegisterFailed, "Register Failed", logNow);
    } else {
      // Decided under the queue lock: the worker marks the registered flag before its registration leaves the list
      // of those under way, so that a list never has two registrations at once.
      std::vector<CollectorJob> jobs;
      // A registration marked for the list's client given up before it has ended is not this client's.
      const auto registering = m_registering.find(endpointList);
      const bool underWay = registering != m_registering.end() && registering->second == clientId;
      if (!underWay && !client->Registered()) {
        jobs.push_back({CollectorJob::kRegister, endpointList, endpointList, true, sender, windows});
      }
      jobs.push_back({CollectorJob::kSend, endpointList, message, true, sender, std::move(windows)});
      for (CollectorJob& job : jobs) job.client = clientId;
      size_t bytes = 0;
      for (const CollectorJob& job : jobs) bytes += job.Bytes();
      const auto own = m_shares.find(sender);
      const size_t ownJobs = own == m_shares.end() ? 0 : own->second.held;
      const size_t ownBytes = own == m_shares.end() ? 0 : own->second.bytes;
      if (ownJobs + jobs.size() > kSenderJobs || bytes > kSenderBytes - std::min(ownBytes, kSenderBytes)) {
        why = "its share of the queue is full";
      } else {
        const auto pastBytes = [&] { return bytes > kMaxQueuedBytes - std::min(m_heldBytes, kMaxQueuedBytes); };
        while (m_heldJobs + jobs.size() > kMaxJobs || pastBytes()) {
          const bool byBytes = m_heldJobs + jobs.size() <= kMaxJobs;
          if (!PushOutLocked(sender, byBytes, pushedOut, pushedOutBursts)) {
            why = "the queue is full and the sender holds the most";
            break;
          }
        }
      }
      if (why != nullptr) {
        refusal = RefuseLocked(sender, process, kStatusSendFailed, "Send Failed", logNow);
      } else {
        const auto [found, isNew] = m_shares.try_emplace(sender);
        Share& share = found->second;
        if (isNew) {
          share.process = process;
          ++m_processes[process].senders;
          PlaceShareLocked(sender, share);
        }
        for (CollectorJob& job : jobs) {
          if (job.type == CollectorJob::kRegister) m_registering[endpointList] = clientId;
          share.jobs.push_back(std::move(job));
        }
        queued = jobs.size();
        share.held += queued;
        share.bytes += bytes;
        m_heldJobs += queued;
        m_heldBytes += bytes;
        m_wakes.fetch_add(1);
      }
    }
  }
  for (size_t i = queued; i < counted; ++i) JobDone(endpointList, clientId);
  for (const CollectorJob& job : pushedOut) {
    PostFailure(job);
    if (job.counted) JobDone(job.key, job.client);
  }
  for (uint64_t pushed : pushedOutBursts) {
    LogBurst(kStatusSendFailed, "queued messages of sender %" PRIu64 " are pushed out until the queue drains: %s",
             pushed, "the queue is full and it holds the most");
  }
  if (logNow) {
    LogBurst(refusal.code, "messages of sender %" PRIu64 " are refused until the queue drains: %s", sender, why);
  }
  if (!refusal) m_queued.notify_one();
  return refusal;
}

const char* JEX_JEXCollectorController::RoomForClientLocked(uint64_t sender, uint64_t process,
                                                            GivenUpClient& givenUp) {
  std::map<uint64_t, size_t> held;
  std::map<uint64_t, size_t> heldOfProcess;
  for (const auto& [key, entry] : m_clients) {
    ++held[entry.holder];
    ++heldOfProcess[entry.process];
  }
  const size_t own = held[sender];
  const size_t ofProcess = heldOfProcess[process];
  if (own >= kSenderClients) {
    if (ForgetIdleClientLocked([sender](const ClientEntry& entry) { return entry.holder == sender; })) return nullptr;
    return "the sender holds its part of the clients";
  }
  // Busy clients go only to a sender that would still hold fewer than their holder, or whose process would still
  // hold fewer than theirs: two holders never take one back and forth. Of those, the client of the process holding
  // the most, of its sender holding the most, the most recently used.
  const auto holdsMore = [&](const ClientEntry& entry) {
    return entry.process == process && entry.holder != sender && held[entry.holder] > own + 1;
  };
  const auto biggest = [&](const ClientEntry& entry) {
    return std::make_tuple(heldOfProcess[entry.process], held[entry.holder], entry.jobs == 0, entry.lastUse);
  };
  // Or to a sender holding none, when its registration has been tried for a network time-out, a try's time: a list
  // that answers has registered by then. Its time counts from its first try, never from its queueing: a client
  // whose jobs still wait for a worker is not the one that does not answer. The one tried longest goes first (the
  // least recently used of those that began together), so the client made for the sender waits as long before it
  // can be taken in turn: a sender that lost its client and asks again takes another that has been tried, never
  // the one just made for the sender that took it.
  const uint32_t now = m_clock.Tick();
  uint32_t patience = CurrentNetSettings().networkTimeoutMs;
  if (patience == 0) patience = NetSettings{}.networkTimeoutMs;
  const auto waitedLong = [&](const ClientEntry& entry) {
    return entry.jobs != 0 && entry.tried && !entry.client->Registered() && now - entry.triedSince >= patience;
  };
  if (ofProcess >= kProcessClients) {
    if (ForgetIdleClientLocked([process](const ClientEntry& entry) { return entry.process == process; })) {
      return nullptr;
    }
    if (GiveUpClientLocked(holdsMore, biggest, givenUp)) return nullptr;
    if (own == 0) {
      // The process's half does not count against a sender holding none while there is room in all; past that,
      // it takes a waiting registration of its own process alone.
      if (m_clients.size() < kMaxClients) return nullptr;
      const auto ofItsProcess = [&](const ClientEntry& entry) {
        return entry.process == process && waitedLong(entry);
      };
      if (TakeWaitingClientLocked(sender, process, ofItsProcess, held, heldOfProcess, givenUp)) return nullptr;
    }
    return "its process holds its part of the clients";
  }
  if (m_clients.size() < kMaxClients) return nullptr;
  // A holder with fewer clients than the sender keeps its idle ones: they are the sender's to give up first.
  const auto mayGo = [&](const ClientEntry& entry) { return entry.holder == sender || held[entry.holder] > own; };
  if (ForgetIdleClientLocked(mayGo)) return nullptr;
  const auto processHoldsMore = [&](const ClientEntry& entry) {
    return holdsMore(entry) || (entry.process != process && heldOfProcess[entry.process] > ofProcess + 1);
  };
  if (GiveUpClientLocked(processHoldsMore, biggest, givenUp)) return nullptr;
  if (own != 0) return "every client is busy";
  // A waiting registration of its own process, or of any once its process holds none either.
  const auto mayWait = [&](const ClientEntry& entry) {
    return (ofProcess == 0 || entry.process == process) && waitedLong(entry);
  };
  return TakeWaitingClientLocked(sender, process, mayWait, held, heldOfProcess, givenUp) ? nullptr
                                                                                          : "every client is busy";
}

template <typename May>
bool JEX_JEXCollectorController::TakeWaitingClientLocked(uint64_t sender, uint64_t process, May may,
                                                         const std::map<uint64_t, size_t>& held,
                                                         const std::map<uint64_t, size_t>& heldOfProcess,
                                                         GivenUpClient& givenUp) {
  const uint32_t now = m_clock.Tick();
  uint32_t patience = CurrentNetSettings().networkTimeoutMs;
  if (patience == 0) patience = NetSettings{}.networkTimeoutMs;
  const auto heldBack = [&](const Asker& asker) { return asker.heldBack && now - asker.heldBackAt < patience; };
  const auto holds = [](const std::map<uint64_t, size_t>& counts, uint64_t id) {
    const auto found = counts.find(id);
    return found == counts.end() ? size_t{0} : found->second;
  };
  Asker* self = AskerLocked(sender, process);
  // Past kMaxPageRecords pages waiting at once the page gets no place yet: it is refused until one of them takes a
  // client or stops asking.
  if (self == nullptr) return false;
  // A wait that lapsed (the page stopped asking for a time-out) begins again at the back, and so does the wait of
  // a page that took a client or lost one since.
  if (!self->waiting || now - self->askedAt >= patience) {
    self->waiting = true;
    self->waitOrder = ++m_waitOrders;
  }
  self->askedAt = now;
  if (heldBack(*self)) return false;
  // The pages whose turn comes first: still asking, free to take, holding none, and never having taken nor lost one
  // when the sender has, or waiting since before it. A client goes to the sender only when none of them could take
  // it; the sender's own rank is taken before the records below may move.
  const auto rank = [](const Asker& asker) { return std::make_pair(asker.tookOrLost, asker.waitOrder); };
  const auto own = rank(*self);
  std::set<uint64_t> aheadProcesses;
  for (const auto& [id, asker] : m_askers) {
    if (id == sender || !LiveWait(asker, now, patience) || heldBack(asker)) continue;
    if (holds(held, id) != 0 || rank(asker) >= own) continue;
    aheadProcesses.insert(asker.process);
  }
  const auto mayTake = [&](const ClientEntry& entry) {
    if (!may(entry)) return false;
    for (uint64_t other : aheadProcesses) {
      if (entry.process == other || holds(heldOfProcess, other) == 0) return false;
    }
    return true;
  };
  const auto longestWaiting = [now](const ClientEntry& entry) {
    return std::make_tuple(now - entry.triedSince, std::numeric_limits<uint64_t>::max() - entry.lastUse);
  };
  if (!GiveUpClientLocked(mayTake, longestWaiting, givenUp)) return false;
  // Both take no other until a time-out has passed: the page that took it, and the page that lost it, asking again.
  // Either waits again from the back when it asks next.
  for (uint64_t id : {sender, givenUp.holder}) {
    Asker* asker = AskerLocked(id, id == sender ? process : givenUp.process);
    if (asker == nullptr) continue;
    asker->tookOrLost = true;
    asker->waiting = false;
    asker->heldBack = true;
    asker->heldBackAt = now;
  }
  return true;
}

bool JEX_JEXCollectorController::LiveWait(const Asker& asker, uint32_t now, uint32_t patience) {
  return asker.waiting && now - asker.askedAt < patience;
}

JEX_JEXCollectorController::Asker* JEX_JEXCollectorController::AskerLocked(uint64_t sender, uint64_t process) {
  auto found = m_askers.find(sender);
  if (found == m_askers.end()) {
    if (m_askers.size() >= kMaxPageRecords) {
      // The oldest record of a page that is not waiting goes, first of those that never took nor lost a client,
      // then of those not held back: a page waiting keeps its place, and a page forgotten counts as new, so that
      // forgetting one that took or lost one could let it go before a page waiting that did too.
      const uint32_t now = m_clock.Tick();
      uint32_t patience = CurrentNetSettings().networkTimeoutMs;
      if (patience == 0) patience = NetSettings{}.networkTimeoutMs;
      const auto keep = [&](const Asker& asker) {
        return std::make_tuple(asker.tookOrLost, asker.heldBack && now - asker.heldBackAt < patience, asker.touched);
      };
      auto oldest = m_askers.end();
      for (auto it = m_askers.begin(); it != m_askers.end(); ++it) {
        if (LiveWait(it->second, now, patience)) continue;
        if (oldest == m_askers.end() || keep(it->second) < keep(oldest->second)) oldest = it;
      }
      if (oldest == m_askers.end()) return nullptr;
      m_askers.erase(oldest);
    }
    found = m_askers.emplace(sender, Asker{}).first;
  }
  found->second.process = process;
  found->second.touched = ++m_askerTouches;
  return &found->second;
}

template <typename May, typename Rank>
bool JEX_JEXCollectorController::GiveUpClientLocked(May may, Rank rank, GivenUpClient& givenUp) {
  auto chosen = m_clients.end();
  for (auto it = m_clients.begin(); it != m_clients.end(); ++it) {
    if (!may(it->second)) continue;
    if (chosen == m_clients.end() || rank(it->second) > rank(chosen->second)) chosen = it;
  }
  if (chosen == m_clients.end()) return false;
  ClientEntry& entry = chosen->second;
  if (entry.jobs != 0) {
    // Its jobs' counts go with the entry; they end on their own once EndGivenUp has cut the client.
    m_busyClients.fetch_sub(1);
    givenUp = {chosen->first, entry.id, entry.holder, entry.process, std::move(entry.client)};
  }
  m_clients.erase(chosen);
  return true;
}

void JEX_JEXCollectorController::EndGivenUp(GivenUpClient& givenUp) {
  givenUp.client->Abort();
  std::vector<CollectorJob> ended;
  bool first = false;
  {
    std::lock_guard<std::mutex> lock(m_queueLock);
    for (auto& [sender, share] : m_shares) {
      for (auto it = share.jobs.begin(); it != share.jobs.end();) {
        if (it->key == givenUp.key && it->client == givenUp.id) {
          ended.push_back(std::move(*it));
          it = share.jobs.erase(it);
        } else {
          ++it;
        }
      }
    }
    // Ended once out of the shares' queues: a share whose last job goes goes with it.
    for (const CollectorJob& job : ended) EndJobLocked(job);
    EndRegisteringLocked(givenUp.key, givenUp.id);
    BurstLocked(givenUp.holder, givenUp.process, first);
    m_wakes.fetch_add(1);
  }
  m_queued.notify_all();
  for (const CollectorJob& job : ended) PostFailure(job);
  if (first) {
    LogBurst(kStatusRegisterFailed, "busy clients of sender %" PRIu64 " are given up until the collector drains: %s",
             givenUp.holder, "another sender holding fewer needs a client");
  }
  givenUp.client.reset();
}

void JEX_JEXCollectorController::EndRegisteringLocked(const std::string& key, uint64_t client) {
  const auto found = m_registering.find(key);
  if (found != m_registering.end() && found->second == client) m_registering.erase(found);
}

template <typename May>
bool JEX_JEXCollectorController::ForgetIdleClientLocked(May may) {
  std::map<uint64_t, size_t> held;
  for (const auto& [key, entry] : m_clients) ++held[entry.holder];
  auto forgotten = m_clients.end();
  for (auto it = m_clients.begin(); it != m_clients.end(); ++it) {
    if (it->second.jobs != 0 || !may(it->second)) continue;
    if (forgotten == m_clients.end()) {
      forgotten = it;
      continue;
    }
    const size_t mine = held[it->second.holder];
    const size_t theirs = held[forgotten->second.holder];
    if (mine > theirs || (mine == theirs && it->second.lastUse < forgotten->second.lastUse)) forgotten = it;
  }
  if (forgotten == m_clients.end()) return false;
  m_clients.erase(forgotten);
  return true;
}

void JEX_JEXCollectorController::JobDone(const std::string& key, uint64_t client) {
  {
    std::lock_guard<std::mutex> lock(m_clientLock);
    const auto found = m_clients.find(key);
    // A client given up has taken its jobs' counts with it.
    if (found == m_clients.end() || found->second.id != client || found->second.jobs == 0) return;
    if (--found->second.jobs == 0) m_busyClients.fetch_sub(1);
  }
  std::lock_guard<std::mutex> lock(m_queueLock);
  NoteDrainedLocked();
}

uint64_t JEX_JEXCollectorController::BurstLocked(uint64_t sender, uint64_t process, bool& first) {
  const auto found = m_refusing.find(sender);
  first = found == m_refusing.end();
  if (!first) return found->second.burst;
  // Senders refused while nothing drains are many only when many come and go; past the bound the oldest burst
  // ends early, which costs one more log line at most.
  if (m_refusing.size() >= kMaxJobs) {
    m_refusing.erase(std::min_element(m_refusing.begin(), m_refusing.end(),
                                      [](const auto& a, const auto& b) { return a.second.burst < b.second.burst; }));
  }
  m_refusing[sender] = {++m_burst, process};
  return m_burst;
}

CollectorRefusal JEX_JEXCollectorController::RefuseLocked(uint64_t sender, uint64_t process, uint32_t code,
                                                         const char* text, bool& logNow) {
  CollectorRefusal refusal{code, text, 0, false};
  refusal.burst = BurstLocked(sender, process, refusal.first);
  logNow = refusal.first;
  return refusal;
}

bool JEX_JEXCollectorController::PushOutLocked(uint64_t sender, bool byBytes, std::vector<CollectorJob>& pushedOut,
                                               std::vector<uint64_t>& newBursts) {
  const auto measure = [byBytes](const Share& share) { return byBytes ? share.bytes : share.held; };
  const auto own = m_shares.find(sender);
  size_t most = own == m_shares.end() ? 0 : measure(own->second);
  auto biggest = m_shares.end();
  for (auto it = m_shares.begin(); it != m_shares.end(); ++it) {
    // Only waiting jobs can go: the one running has its share counted until it ends.
    if (it->first == sender || it->second.jobs.empty() || measure(it->second) <= most) continue;
    most = measure(it->second);
    biggest = it;
  }
  if (biggest == m_shares.end()) return false;
  const uint64_t holder = biggest->first;
  const uint64_t process = biggest->second.process;  // the share may go with the job
  CollectorJob job = std::move(biggest->second.jobs.back());
  biggest->second.jobs.pop_back();
  EndJobLocked(job);
  pushedOut.push_back(std::move(job));
  bool first = false;
  BurstLocked(holder, process, first);
  if (first) newBursts.push_back(holder);
  return true;
}

void JEX_JEXCollectorController::EndJobLocked(const CollectorJob& job) {
  if (IsRegistrant(job)) EndRegisteringLocked(job.key, job.client);
  const size_t bytes = job.Bytes();
  const auto share = m_shares.find(job.sender);
  if (share != m_shares.end()) {
    share->second.held -= std::min<size_t>(share->second.held, 1);
    share->second.bytes -= std::min(share->second.bytes, bytes);
    if (share->second.held == 0) {
      const auto process = m_processes.find(share->second.process);
      if (process != m_processes.end() && --process->second.senders == 0 && process->second.running == 0) {
        m_processes.erase(process);
      }
      RememberShareLocked(job.sender, share->second);
      m_shares.erase(share);
    }
  }
  m_heldJobs -= std::min<size_t>(m_heldJobs, 1);
  m_heldBytes -= std::min(m_heldBytes, bytes);
  NoteDrainedLocked();
}

void JEX_JEXCollectorController::PlaceShareLocked(uint64_t sender, Share& share) {
  share.arrival = ++m_arrivals;
  // Owed one network time-out of the workers at most: a sender whose jobs return at once goes ahead of those whose
  // tries each held a worker a time-out, however many of them have been served as often, and a sender that came
  // back after holding no job is owed no more than that for the time it held none.
  uint32_t owed = CurrentNetSettings().networkTimeoutMs;
  if (owed == 0) owed = NetSettings{}.networkTimeoutMs;
  share.used = m_usedFloor - std::min<uint64_t>(m_usedFloor, owed);
  const auto past = m_pastShares.find(sender);
  if (past == m_pastShares.end()) return;
  share.used = std::max(share.used, past->second.used);
  share.servedAt = past->second.servedAt;
  m_pastShares.erase(past);
}

void JEX_JEXCollectorController::RememberShareLocked(uint64_t sender, const Share& share) {
  if (share.servedAt == 0) return;
  if (m_pastShares.size() >= kMaxPageRecords && m_pastShares.count(sender) == 0) {
    m_pastShares.erase(std::min_element(m_pastShares.begin(), m_pastShares.end(), [](const auto& a, const auto& b) {
      return a.second.servedAt < b.second.servedAt;
    }));
  }
  m_pastShares[sender] = {share.servedAt, share.used};
}

void JEX_JEXCollectorController::RequeueLocked(CollectorJob&& job) {
  // The share holds the job while it runs, so it is still there.
  m_shares[job.sender].jobs.push_front(std::move(job));
}

void JEX_JEXCollectorController::NoteDrainedLocked() {
  if (m_refusing.empty() || m_heldJobs > kMaxJobs / 2 || m_heldBytes > kMaxQueuedBytes / 2 ||
      m_busyClients.load() > kMaxClients / 2) {
    return;
  }
  // The client lock is taken inside the queue lock only, never the other way.
  std::map<uint64_t, size_t> busyOfSender;
  std::map<uint64_t, size_t> busyOfProcess;
  {
    std::lock_guard<std::mutex> lock(m_clientLock);
    for (const auto& [key, entry] : m_clients) {
      if (entry.jobs == 0) continue;
      ++busyOfSender[entry.holder];
      ++busyOfProcess[entry.process];
    }
  }
  for (auto it = m_refusing.begin(); it != m_refusing.end();) {
    const auto share = m_shares.find(it->first);
    const bool drained = (share == m_shares.end() ||
                          (share->second.held <= kSenderJobs / 2 && share->second.bytes <= kSenderBytes / 2)) &&
                         busyOfSender[it->first] <= kSenderClients / 2 &&
                         busyOfProcess[it->second.process] <= kProcessClients / 2;
    it = drained ? m_refusing.erase(it) : std::next(it);
  }
}

bool JEX_JEXCollectorController::MayRunLocked(const CollectorJob& job, uint32_t now) const {
  if (job.delayed && static_cast<int32_t>(now - job.readyAt) < 0) return false;
  return IsRegistrant(job) || m_registering.count(job.key) == 0;
}

bool JEX_JEXCollectorController::TakeNextLocked(CollectorJob& job) {
  const uint32_t now = m_clock.Tick();
  Share* best = nullptr;
  ProcessTurn* bestProcess = nullptr;
  std::deque<CollectorJob>::iterator bestJob;
  // The process served longest ago, then its sender that has held the workers least (see Send).
  const auto turn = [](const ProcessTurn& process, const Share& share) {
    return std::make_tuple(process.servedAt, share.used, share.servedAt, share.arrival);
  };
  for (auto& [sender, share] : m_shares) {
    if (share.running || share.jobs.empty()) continue;
    ProcessTurn& process = m_processes[share.process];
    if (process.running >= kProcessWorkers) continue;
    if (best != nullptr && turn(process, share) >= turn(*bestProcess, *best)) continue;
    const auto next = std::find_if(share.jobs.begin(), share.jobs.end(), [&](const CollectorJob& j) {
      return MayRunLocked(j, now) && m_keysRunning.count(j.key) == 0;
    });
    if (next == share.jobs.end()) continue;
    best = &share;
    bestProcess = &process;
    bestJob = next;
  }
  if (best == nullptr) return false;
  job = std::move(*bestJob);
  best->jobs.erase(bestJob);
  best->servedAt = bestProcess->servedAt = ++m_turn;
  m_usedFloor = std::max(m_usedFloor, best->used);
  job.startedAt = now;
  best->running = true;
  ++bestProcess->running;
  ++m_jobsRunning;
  m_keysRunning.insert(job.key);
  return true;
}

void JEX_JEXCollectorController::EndRunLocked(const CollectorJob& job) {
  m_jobsRunning -= std::min<size_t>(m_jobsRunning, 1);
  m_keysRunning.erase(job.key);
  // The share holds the running job, so it is still there.
  const auto share = m_shares.find(job.sender);
  if (share != m_shares.end()) {
    share->second.running = false;
    share->second.used += static_cast<uint32_t>(m_clock.Tick() - job.startedAt) + uint64_t{1};
    const auto process = m_processes.find(share->second.process);
    if (process != m_processes.end() && process->second.running > 0) --process->second.running;
  }
  m_wakes.fetch_add(1);
  m_queued.notify_all();
}

bool JEX_JEXCollectorController::NextPauseLocked(uint32_t& waitMs, std::string& key) const {
  const uint32_t now = m_clock.Tick();
  bool found = false;
  for (const auto& [sender, share] : m_shares) {
    for (const CollectorJob& job : share.jobs) {
      if (!job.delayed) continue;
      const uint32_t left = static_cast<uint32_t>(std::max<int32_t>(0, static_cast<int32_t>(job.readyAt - now)));
      if (!found || left < waitMs) {
        waitMs = left;
        key = job.key;
        found = true;
      }
    }
  }
  return found;
}

void JEX_JEXCollectorController::EndPauseLocked(const std::string& key) {
  for (auto& [sender, share] : m_shares) {
    for (CollectorJob& job : share.jobs) {
      if (job.delayed && IsRegistrant(job) && job.key == key) job.delayed = false;
    }
  }
}

JEX_JEXCollectorClient* JEX_JEXCollectorController::FindClient(const std::string& key) {
  std::lock_guard<std::mutex> lock(m_clientLock);
  auto it = m_clients.find(key);
  return it == m_clients.end() ? nullptr : it->second.client.get();
}

size_t JEX_JEXCollectorController::TriedClients() {
  std::lock_guard<std::mutex> lock(m_clientLock);
  return static_cast<size_t>(std::count_if(m_clients.begin(), m_clients.end(),
                                           [](const auto& entry) { return entry.second.jobs != 0 && entry.second.tried; }));
}

size_t JEX_JEXCollectorController::QueuedJobs() {
  std::lock_guard<std::mutex> lock(m_queueLock);
  return m_heldJobs - std::min(m_heldJobs, m_jobsRunning);
}

size_t JEX_JEXCollectorController::SenderJobs(uint64_t sender) {
  std::lock_guard<std::mutex> lock(m_queueLock);
  const auto found = m_shares.find(sender);
  return found == m_shares.end() ? 0 : found->second.held;
}

size_t JEX_JEXCollectorController::ClientCount() {
  std::lock_guard<std::mutex> lock(m_clientLock);
  return m_clients.size();
}

void JEX_JEXCollectorController::PostStatus(const CollectorJob& job, uint32_t code, const char* text) {
  PostSinkStatusEventTo(job.windows, code, text);
}

void JEX_JEXCollectorController::PostFailure(const CollectorJob& job) {
  if (IsRegistrant(job)) PostStatus(job, kStatusRegisterFailed, "Register Failed");
  if (job.type == CollectorJob::kSend) PostStatus(job, kStatusSendFailed, "Send Failed");
}

void JEX_JEXCollectorController::NoteRegistrationTried(const CollectorJob& job) {
  std::lock_guard<std::mutex> lock(m_clientLock);
  const auto found = m_clients.find(job.key);
  if (found == m_clients.end() || found->second.id != job.client || found->second.tried) return;
  found->second.tried = true;
  found->second.triedSince = m_clock.Tick();
}

bool JEX_JEXCollectorController::TryRegister(CollectorJob& job, JEX_JEXCollectorClient& client, int32_t& result) {
  NoteRegistrationTried(job);
  uint32_t delayMs = 0;
  result = client.TryRegister(delayMs);
  if (result != kCollectorTryAgain) {
    job.registering = false;
    job.delayed = false;
    return false;
  }
  job.delayed = delayMs != 0;
  job.readyAt = m_clock.Tick() + delayMs;
  return true;
}

bool JEX_JEXCollectorController::RunJob(CollectorJob& job) {
  std::shared_ptr<JEX_JEXCollectorClient> client;
  {
    // A job counts for its client while it runs, so that the client is not forgotten under it; one given up for
    // another sender may still go, and the job keeps it until it returns.
    std::lock_guard<std::mutex> lock(m_clientLock);
    const auto found = m_clients.find(job.key);
    if (found != m_clients.end() && found->second.id == job.client) {
      if (!job.counted && found->second.jobs++ == 0) {
        m_busyClients.fetch_add(1);
        found->second.busySince = m_clock.Tick();
        found->second.tried = false;
      }
      job.counted = true;
      client = found->second.client;
    }
  }
  // The client was given up: the job ends as failed, and so does one that would go on.
  const auto givenUp = [&] {
    if (client && !client->GivenUp()) return false;
    PostFailure(job);
    return true;
  };
  if (givenUp()) return false;
  const bool cipherUsable = m_cipher && m_cipher->Usable();
  int32_t result = kCollectorNoRegistration;
  if (job.type == CollectorJob::kRegister) {
    if (cipherUsable) {
      if (!job.registering) {
        client->BeginRegister(job.text);
        job.registering = true;
      }
      if (TryRegister(job, *client, result)) return !givenUp();
    }
    const bool ok = result == kCollectorOk;
    PostStatus(job, ok ? kStatusOk : kStatusRegisterFailed, ok ? "Register Ok" : "Register Failed");
    return false;
  }
  if (job.registering) {
    // The service asked for a new registration: once it is made the message goes again, in its next turn.
    if (TryRegister(job, *client, result)) return !givenUp();
    if (result == kCollectorOk) return !givenUp();
    PostStatus(job, kStatusRegisterFailed, "Register Failed");
    PostStatus(job, kStatusSendFailed, "Send Failed");
    return false;
  }
  result = cipherUsable ? client->Send(job.text) : kCollectorSendFailed;
  if (result == kCollectorRegisterAgain && !job.registeredAgain) {
    {
      // Marked before the registered flag drops, so that no message queues a registration of its own meanwhile;
      // never for a client given up, whose registration ended with it.
      std::lock_guard<std::mutex> lock(m_queueLock);
      if (client->GivenUp()) {
        PostFailure(job);
        return false;
      }
      m_registering[job.key] = job.client;
    }
    client->BeginRegister("");
    job.registering = true;
    job.registeredAgain = true;
    return true;
  }
  const bool ok = result == kCollectorOk;
  PostStatus(job, ok ? kStatusOk : kStatusSendFailed, ok ? "Send Ok" : "Send Failed");
  return false;
}

void JEX_JEXCollectorController::_JexCollectorThread(JEX_JEXCollectorController* controller) {
  JEX_JEXCollectorController& self = *controller;
  while (self.m_running.load()) {
    CollectorJob job;
    {
      std::unique_lock<std::mutex> lock(self.m_queueLock);
      const uint64_t seen = self.m_wakes.load();
      const auto woken = [&self, seen] { return self.m_wakes.load() != seen || !self.m_running.load(); };
      if (!self.TakeNextLocked(job)) {
        uint32_t pauseMs = 0;
        std::string pausedKey;
        if (self.m_pauseWatched || !self.NextPauseLocked(pauseMs, pausedKey)) {
          // An idle turn of a second at most: a new job, one that may run now or the shut-down wakes it at once.
          self.m_queued.wait_for(lock, std::chrono::milliseconds(kIdleWaitMs), woken);
          continue;
        }
        // Only registrations waiting out their pause are left: one worker sleeps out the first, and a new message
        // ends the wait early. A pause slept out whole has ended, whatever the tick says.
        self.m_pauseWatched = true;
        lock.unlock();
        self.m_clock.Sleep(pauseMs, woken);
        lock.lock();
        self.m_pauseWatched = false;
        if (!woken()) {
          self.EndPauseLocked(pausedKey);
          self.m_wakes.fetch_add(1);
          self.m_queued.notify_all();
        }
        continue;
      }
    }
    const bool wasRegistrant = IsRegistrant(job);
    bool goesOn = false;
    try {
      goesOn = self.RunJob(job);
    } catch (const std::exception& e) {
      if (JEX_Logger* logger = JEX_Logger::Instance()) logger->LogToFile("Collector", 222, "%s", e.what());
    }
    {
      std::lock_guard<std::mutex> lock(self.m_queueLock);
      self.EndRunLocked(job);
      if (goesOn && self.m_running.load()) {
        // A registration that ended lets the messages waiting for it go.
        if (wasRegistrant && !IsRegistrant(job)) self.EndRegisteringLocked(job.key, job.client);
        self.RequeueLocked(std::move(job));
        continue;
      }
      self.EndJobLocked(job);
    }
    if (job.counted) self.JobDone(job.key, job.client);
  }
}
