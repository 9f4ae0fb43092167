// The collector queue: one client per endpoint list, a bounded job queue and the few worker threads that run the
// collector calls and report each outcome as a status event to the windows of the page that sent the message.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <array>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "net/collector_client.h"
#include "net/net_clock.h"
#include "platform/thread.h"

class JEX_Blowfish;

struct CollectorJob {
  enum Type : int32_t { kRegister = 1, kSend = 2 };
  int32_t type = kRegister;
  std::string key;   // the endpoint-list text that names the client
  std::string text;  // the endpoint list of a register job, the message body of a send job
  bool counted = false;  // counted among its client's jobs (see JEX_JEXCollectorController::kMaxClients)
  uint64_t sender = 0;   // the page that sent it: the share of the queue it is counted in
  std::vector<uint32_t> windows;  // the sender's windows: where the job's outcome is told
  uint64_t client = 0;  // the client it was queued for (a list's client given up and made again is another)
  // The job is its client's registration under way: a register job that has made its first try, or a send job
  // whose client the service asked to register again. Its tries run one per turn; after a failed one the next
  // waits until the clock's tick reaches readyAt, when `delayed`.
  bool registering = false;
  bool delayed = false;
  uint32_t readyAt = 0;
  // A send job registers its client again once at most.
  bool registeredAgain = false;
  uint32_t startedAt = 0;  // the clock's tick when a worker took it last: its sender's use of the workers

  // What the job holds, for the queue's bound.
  size_t Bytes() const {
    return sizeof(CollectorJob) + key.size() + text.size() + windows.size() * sizeof(uint32_t);
  }
};

// What Send answers: code 0 when the message was queued; otherwise the status of its refusal for a bound (223
// "Register Failed" when its endpoint list gets no client, 222 "Send Failed" when the queue has no room for it)
// and the number of the sender's burst of refusals it belongs to, `first` for the first refusal of that burst.
// A sender's burst ends once its share is down to half and the queue and the busy clients are down to half their
// bounds.
struct CollectorRefusal {
  uint32_t code = 0;
  const char* text = "";
  uint64_t burst = 0;
  bool first = false;
  explicit operator bool() const { return code != 0; }
};

// Status events of the jobs run, to the windows of the job's sender alone: 221 "Register Ok" / "Send Ok", 222 "Send Failed", 223
// "Register Failed". A job pushed out of the queue for another sender's message, and the jobs of a client given up
// for another sender's list, end as they would had they failed.
class JEX_JEXCollectorController {
 public:
  // Jobs held at most (waiting, between the tries of a registration, or running) and the bytes they hold, in all
  // and per sender; distinct endpoint lists at most and the longest one: a page or scene looping on Send cannot
  // grow either without end, nor take more than its share. A message beyond them is refused at once; Send tells
  // the caller, who tells the windows that sent it, and the first refusal of a sender's burst is logged. A message
  // that fits its sender's share but not the bounds in all pushes out the newest jobs of the sender holding the
  // most, when it holds more than the message's own sender; else it is refused.
  // A client is kept while it is idle (no job of it waits or runs) until a message for another endpoint list needs
  // its room. A sender holds the clients it sent through last, a quarter of them at most, and the senders of one
  // client process half of them at most: past its bound a sender gives up its own least recently used idle client,
  // and past its process's bound the process's holder with the most gives up its least recently used idle one. Past
  // the bound in all, the holder with the most clients gives up its least recently used idle one, never a holder
  // with fewer than the new list's sender; a forgotten client registers again with its next message. Past the
  // process's bound or the bound in all, when no such idle client is left, a busy one is given up if another
  // process holds more clients than the sender's would with the new one, or another sender of its own process
  // holds more than the sender would: of the process holding the most, of its sender holding the most, the most
  // recently used. A sender holding none is not held to its process's bound while the bound in all leaves room;
  // past that, it takes the client whose registration has been tried longest, once it has been tried a network
  // time-out (counted from its first try, never from its queueing), of its own process (of any process when its own
  // holds none either). Its jobs end as failed, its call in
  // progress is cut, and the list is the sender's. A list is refused when there is no such client either.
  // Pages holding none take such clients in turn, and each once a network time-out at most: a page that took one,
  // or whose client another took, takes none until a time-out has passed, and a page that asks goes before another
  // that could take the same client when it has never taken nor lost one and the other has, or it began asking
  // first (of pages that asked within the last time-out). So pages re-sending to lists that never answer no longer
  // pass the clients tried a time-out among themselves, and a page sending to a list that answers, asking again at
  // least once a time-out, is served after the pages ahead of it, each once: those of its process that never took
  // nor lost a client and began asking before it take one each, and its registration and its message each wait for
  // the jobs of its process's pages that waited for a worker before it and were never served (see Send). That is
  // not a constant: a client can be taken only once a try of its registration has lasted a time-out, a try of a list
  // that never answers holds a worker that long, and a process has kProcessWorkers of them, so the clients a page
  // can take free at about kProcessWorkers a time-out, never one per client. A page is sent within about
  // P / kProcessWorkers + 4 time-outs, P the pages of its process ahead of it: measured, 72 pages that began 30
  // time-outs before it 2 time-outs, 72 that began 8 before it (48 of them never served) 16, 300 that began 30
  // before it 70 (about 210 ahead); a thousand (about 900 ahead) come to about 300 by the same count. The records
  // of pages asking are
  // kept for kMaxPageRecords pages; past that the oldest of a page not waiting is forgotten, those that never took
  // nor lost a client first (a forgotten page counts as new), never one of a page waiting: a page asking while
  // every record is of a page waiting is refused until one of them takes a client or stops asking. The records of
  // the workers' service of pages holding no job are kept for kMaxPageRecords pages, the oldest forgotten first.
  static constexpr size_t kMaxJobs = 1024;
  static constexpr size_t kMaxQueuedBytes = 8u << 20;
  static constexpr size_t kSenderJobs = kMaxJobs / 4;
  static constexpr size_t kSenderBytes = kMaxQueuedBytes / 4;
  static constexpr size_t kMaxClients = 64;
  static constexpr size_t kSenderClients = kMaxClients / 4;
  static constexpr size_t kProcessClients = kMaxClients / 2;
  // Workers running jobs at once; one job of a sender at a time, and those of one client process leave a worker
  // to the others.
  static constexpr size_t kWorkers = 4;
  static constexpr size_t kProcessWorkers = kWorkers - 1;
  static constexpr size_t kMaxEndpointListBytes = 16u << 10;
  static constexpr size_t kMaxPageRecords = kMaxJobs;

  // Becomes the process-wide controller, makes the cipher from the settings (or takes the one given, which it then
  // owns) and starts the worker. The clock paces the worker's idle turns and the clients' delays.
  explicit JEX_JEXCollectorController(JEX_INetClock* clock = nullptr, std::unique_ptr<JEX_Blowfish> cipher = nullptr);
  // Stops the workers (a delay in progress ends at once, a call in progress at its time-out) and frees everything.
  ~JEX_JEXCollectorController();
  JEX_JEXCollectorController(const JEX_JEXCollectorController&) = delete;
  JEX_JEXCollectorController& operator=(const JEX_JEXCollectorController&) = delete;

  static JEX_JEXCollectorController* Instance();

  // Any thread; never waits for the network. Queues a register job when the list's client is neither registered
  // nor registering, and always a send job; or queues nothing and answers the refusal. A send job waits while its
  // list's registration is under way and then goes (failing at once when the registration failed), so that one
  // list has one registration at a time however many messages it is sent. The sender (a page) holds the jobs in
  // its share and the clients it sends through; `process` is the client process it belongs to (0: the sender is
  // one of its own), and `windows` where the outcomes of its jobs are told.
  // The workers serve the client processes in turn, then of each the sender that has held the workers least, one
  // job at a time, and a registration makes one try per turn: senders that hold a worker each in a call that times
  // out delay another process's message by one network time-out at most. A sender's use is the time its jobs ran,
  // a turn counting one tick at least; a sender new to the workers, or back after holding no job, starts one network
  // time-out below the use of the last sender taken, never below its own (of equals, a sender never served first,
  // then the one served longest ago, then the first to come). So senders whose every try holds a worker a time-out
  // do not delay another sender of their process by a try of each of them: its jobs, that return at once, go when a
  // worker is free (senders owed more, that have waited longer than a time-out without a turn, still go first: the
  // pages of its process whose jobs waited for a worker before its own and were never served, each once). A
  // registration waiting out the pause after a failed try leaves the workers to the other jobs.
  CollectorRefusal Send(const std::string& endpointList, const std::string& message, uint64_t sender = 0,
                        uint64_t process = 0, std::vector<uint32_t> windows = {});

  JEX_JEXCollectorClient* FindClient(const std::string& key);
  // Jobs waiting (not those running), and those of one sender (tests).
  size_t QueuedJobs();
  size_t SenderJobs(uint64_t sender);
  // Clients kept now, and those of them with a job waiting or running (tests).
  size_t ClientCount();
  size_t BusyClients() const { return m_busyClients.load(); }
  // Busy clients whose registration has begun a try (tests).
  size_t TriedClients();

 private:
  // One sender's part of the queue: its jobs waiting in the order they came and what it holds in all (the running
  // job too).
  struct Share {
    std::deque<CollectorJob> jobs;
    size_t held = 0;
    size_t bytes = 0;
    uint64_t process = 0;
    uint64_t servedAt = 0;  // m_turn when its job was taken last
    uint64_t used = 0;      // the ticks its jobs held a worker (see Send)
    uint64_t arrival = 0;   // m_arrivals when the share was made
    bool running = false;   // one of its jobs runs
  };
  // What the workers' turns remember of a sender holding no job.
  struct PastShare {
    uint64_t servedAt = 0;
    uint64_t used = 0;
  };
  // A page that asked for a client while it held none and every client was busy, or whose client was taken.
  struct Asker {
    uint64_t process = 0;
    bool waiting = false;    // asked within askedAt's time-out and got no client since
    uint64_t waitOrder = 0;  // m_waitOrders when its present wait began
    uint32_t askedAt = 0;
    bool tookOrLost = false;  // took a client, or lost one to a take, ever
    bool heldBack = false;    // since heldBackAt, when it took or lost one last
    uint32_t heldBackAt = 0;
    uint64_t touched = 0;  // m_askerTouches when last written: the oldest record goes first
  };
  // A client process holding jobs: its senders with a share, its jobs running and its last turn.
  struct ProcessTurn {
    size_t senders = 0;
    size_t running = 0;
    uint64_t servedAt = 0;
  };
  static void _JexCollectorThread(JEX_JEXCollectorController* controller);
  // Runs one step of the job: a send, or one try of a registration. True when the job goes on (back in its
  // sender's queue, as it now stands); false once it has ended and posted its status events.
  bool RunJob(CollectorJob& job);
  // One try of the job's registration: true when another follows (the job's pause set), else the result.
  bool TryRegister(CollectorJob& job, JEX_JEXCollectorClient& client, int32_t& result);
  // The job's client has begun a registration try: the time it may be given up for a sender holding none counts
  // from its first one.
  void NoteRegistrationTried(const CollectorJob& job);
  // Under the queue lock: whether the job may run now: not in a pause, and not a send whose list's registration
  // is under way.
  bool MayRunLocked(const CollectorJob& job, uint32_t now) const;
  // Under the queue lock: the next job in turn that may run, taken out of its queue: the oldest of the sender
  // served longest ago within the process served longest ago, of those that have one and no job running.
  bool TakeNextLocked(CollectorJob& job);
  // Under the queue lock: the job taken by TakeNextLocked no longer runs.
  void EndRunLocked(const CollectorJob& job);
  // Under the queue lock: how long until the first paused registration may try again, and its list; false when
  // none pauses. EndPauseLocked ends the pause of the list's registration.
  bool NextPauseLocked(uint32_t& waitMs, std::string& key) const;
  void EndPauseLocked(const std::string& key);
  // Under the queue lock: a job that goes on back at the front of its sender's queue, or one ended for good.
  void RequeueLocked(CollectorJob&& job);
  void EndJobLocked(const CollectorJob& job);
  // Under the queue lock: the newest waiting job of the sender holding the most (by the measure whose bound is
  // hit) taken out for a message of `sender`, when it holds more than `sender`; false when none does. A sender
  // whose burst this begins goes to `newBursts`.
  bool PushOutLocked(uint64_t sender, bool byBytes, std::vector<CollectorJob>& pushedOut,
                     std::vector<uint64_t>& newBursts);
  // Under the queue lock: the sender's burst of refusals (a new one, `first`, unless one is under way).
  uint64_t BurstLocked(uint64_t sender, uint64_t process, bool& first);
  // Under the queue lock: the refusal of a sender's message, the first of its burst logged (outside the lock, by
  // the caller).
  CollectorRefusal RefuseLocked(uint64_t sender, uint64_t process, uint32_t code, const char* text, bool& logNow);
  // Under the queue lock: the bursts end once the queue and the busy clients are down to half their bounds, each
  // sender's once its share and the busy clients it and its process hold are down to half their parts too.
  void NoteDrainedLocked();
  // A client taken away from its holder for another sender's list while jobs of it may wait or run.
  struct GivenUpClient {
    std::string key;
    uint64_t id = 0;
    uint64_t holder = 0;
    uint64_t process = 0;
    std::shared_ptr<JEX_JEXCollectorClient> client;
  };
  // Under the client lock: whether the sender may have one more client, room made by forgetting an idle one, or by
  // giving up a busy one (`givenUp`, to be ended by EndGivenUp), when a bound is met (see kMaxClients); the reason
  // of the refusal otherwise.
  const char* RoomForClientLocked(uint64_t sender, uint64_t process, GivenUpClient& givenUp);
  // Under the client lock: forgets the least recently used idle client of the holder with the most clients among
  // those `may` allows; false when there is none.
  template <typename May>
  bool ForgetIdleClientLocked(May may);
  // Under the client lock: a sender holding none takes the busy client whose registration has been tried longest,
  // once it has been tried a network time-out, among those `may` allows, when its turn has come (see kMaxClients).
  template <typename May>
  bool TakeWaitingClientLocked(uint64_t sender, uint64_t process, May may, const std::map<uint64_t, size_t>& held,
                               const std::map<uint64_t, size_t>& heldOfProcess, GivenUpClient& givenUp);
  // Under the client lock: the page's record, made when missing (past kMaxPageRecords the oldest of a page not
  // waiting forgotten); none when every record is of a page waiting.
  Asker* AskerLocked(uint64_t sender, uint64_t process);
  // Whether the page asked within the last time-out and has got no client since.
  static bool LiveWait(const Asker& asker, uint32_t now, uint32_t patience);
  // Under the queue lock: a new share's place in the turns, and what is kept of one that goes.
  void PlaceShareLocked(uint64_t sender, Share& share);
  void RememberShareLocked(uint64_t sender, const Share& share);
  // Under the client lock: takes out the client that ranks highest by `rank` among those `may` allows; false when
  // there is none.
  template <typename May, typename Rank>
  bool GiveUpClientLocked(May may, Rank rank, GivenUpClient& givenUp);
  // Outside the locks: cuts the given-up client's call in progress and ends its jobs waiting as failed, the first
  // time its holder loses a job this way logged. A job of it running ends as failed when its call returns.
  void EndGivenUp(GivenUpClient& givenUp);
  // A job of the client has ended: the client is idle once none is left.
  void JobDone(const std::string& key, uint64_t client);
  // Under the queue lock: the list's registration under way, if it is the client's, is no longer.
  void EndRegisteringLocked(const std::string& key, uint64_t client);
  // The status events of a job that ends without running further (pushed out).
  static void PostFailure(const CollectorJob& job);
  // A status event of the job, to its sender's windows.
  static void PostStatus(const CollectorJob& job, uint32_t code, const char* text);

  JEX_INetClock& m_clock;
  std::atomic<bool> m_running{true};
  std::unique_ptr<JEX_Blowfish> m_cipher;

  struct ClientEntry {
    // Shared with the job running on it, which may outlive the entry when the client is given up.
    std::shared_ptr<JEX_JEXCollectorClient> client;
    uint64_t id = 0;       // tells it from a later client of the same list
    uint64_t holder = 0;   // the sender that used it last
    uint64_t process = 0;  // the holder's client process
    uint64_t lastUse = 0;  // m_uses when it was used last
    size_t jobs = 0;       // its jobs waiting or running: a busy client is never forgotten
    uint32_t busySince = 0;  // the clock's tick when its jobs last went from none to some
    // Whether a registration of its jobs has begun a try since they last went from none to some, and when: a client
    // whose jobs wait for a worker has not been tried, whatever their age.
    bool tried = false;
    uint32_t triedSince = 0;
  };
  std::mutex m_clientLock;
  std::map<std::string, ClientEntry> m_clients;
  uint64_t m_uses = 0;
  uint64_t m_clientIds = 0;
  std::map<uint64_t, Asker> m_askers;
  uint64_t m_askerTouches = 0;
  uint64_t m_waitOrders = 0;
  // Clients with a job waiting or running; written under the client lock.
  std::atomic<size_t> m_busyClients{0};

  std::mutex m_queueLock;
  std::condition_variable m_queued;
  std::map<uint64_t, Share> m_shares;  // the senders holding jobs
  size_t m_heldJobs = 0;
  size_t m_heldBytes = 0;
  size_t m_jobsRunning = 0;
  std::map<uint64_t, ProcessTurn> m_processes;  // the processes of the senders holding jobs
  uint64_t m_turn = 0;                           // counts the jobs taken
  uint64_t m_arrivals = 0;                       // counts the shares made
  uint64_t m_usedFloor = 0;                      // the most use of a sender when its job was taken
  std::map<uint64_t, PastShare> m_pastShares;    // senders served that hold no job now
  std::set<std::string> m_keysRunning;           // the lists with a job running: a client serves one at a time
  bool m_pauseWatched = false;                   // a worker sleeps out the first pause; the others wait for work
  // The lists whose registration is under way (waiting, pausing between tries or running), each with its client.
  std::map<std::string, uint64_t> m_registering;
  // Counts the moments a job may run that could not before; a worker's pause ends early for them.
  std::atomic<uint64_t> m_wakes{0};
  // The senders in a burst of refusals, each with the burst's number and its process; m_burst numbers the bursts.
  struct Refusing {
    uint64_t burst = 0;
    uint64_t process = 0;
  };
  std::map<uint64_t, Refusing> m_refusing;
  uint64_t m_burst = 0;

  std::array<platform::Thread, kWorkers> m_workers;
};
