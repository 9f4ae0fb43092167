// The collector queue: one client per endpoint list, a bounded job queue and the one worker thread that runs every
// collector call and reports each outcome as a status event.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>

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

  // What the job holds, for the queue's bound.
  size_t Bytes() const { return sizeof(CollectorJob) + key.size() + text.size(); }
};

// What Send answers: code 0 when the message was queued; otherwise the status of its refusal for a bound (223
// "Register Failed" when its endpoint list gets no client, 222 "Send Failed" when the queue is full) and the
// number of the burst of refusals it belongs to. A burst ends once the queue has drained to half its bounds and at
// most half the clients have jobs waiting.
struct CollectorRefusal {
  uint32_t code = 0;
  const char* text = "";
  uint64_t burst = 0;
  explicit operator bool() const { return code != 0; }
};

// Status events of the jobs run, to every client window: 221 "Register Ok" / "Send Ok", 222 "Send Failed", 223
// "Register Failed".
class JEX_JEXCollectorController {
 public:
  // Jobs waiting at most and the bytes they hold, distinct endpoint lists at most and the longest one: a page or
  // scene looping on Send cannot grow either without end. A message beyond them is refused at once; Send tells
  // the caller, who tells the windows that sent it, and the first refusal of a burst is logged.
  // A client is kept while it is idle (no job of it waits or runs) until a message for another endpoint list needs
  // its room: then the holder with the most clients (the page or scene that sent through them last) gives up its
  // least recently used idle one, which registers again with its next message. A list is refused only while every
  // client has a job waiting or running.
  static constexpr size_t kMaxJobs = 1024;
  static constexpr size_t kMaxQueuedBytes = 8u << 20;
  static constexpr size_t kMaxClients = 64;
  static constexpr size_t kMaxEndpointListBytes = 16u << 10;

  // Becomes the process-wide controller, makes the cipher from the settings (or takes the one given, which it then
  // owns) and starts the worker. The clock paces the worker's idle turns and the clients' delays.
  explicit JEX_JEXCollectorController(JEX_INetClock* clock = nullptr, std::unique_ptr<JEX_Blowfish> cipher = nullptr);
  // Stops the worker (a delay in progress ends at once, a call in progress at its time-out) and frees everything.
  ~JEX_JEXCollectorController();
  JEX_JEXCollectorController(const JEX_JEXCollectorController&) = delete;
  JEX_JEXCollectorController& operator=(const JEX_JEXCollectorController&) = delete;

  static JEX_JEXCollectorController* Instance();

  // Any thread; never waits for the network. Queues a register job when the list's client is not registered,
  // and always a send job; or queues nothing and answers the refusal. The holder names the sender (a page's
  // connection, a scene instance), whose clients give up their room first when it holds the most.
  CollectorRefusal Send(const std::string& endpointList, const std::string& message, uint64_t holder = 0);

  JEX_JEXCollectorClient* FindClient(const std::string& key);
  bool PushJob(int32_t type, const std::string& key, const std::string& text);
  bool PopJob(CollectorJob& job);
  size_t QueuedJobs();
  // Clients kept now, and those of them with a job waiting or running (tests).
  size_t ClientCount();
  size_t BusyClients() const { return m_busyClients.load(); }

 private:
  static void _JexCollectorThread(JEX_JEXCollectorController* controller);
  void RunJob(CollectorJob& job);
  // Under the queue lock: the refusal of a message, the first of a burst logged (outside the lock, by the caller).
  CollectorRefusal RefuseLocked(uint32_t code, const char* text, bool& logNow);
  // Under the queue lock: the front job goes; a burst of refusals ends once the queue is down to half its bounds.
  void PopFrontLocked(CollectorJob& job);
  // Under the queue lock: the burst of refusals ends once the queue and the busy clients are down to half their
  // bounds.
  void NoteDrainedLocked();
  // Under the client lock: makes room for one more client by forgetting an idle one (see kMaxClients); false when
  // every client is busy.
  bool ForgetIdleClientLocked();
  // A job of the client has run or gone: the client is idle once none is left.
  void JobDone(const std::string& key);

  JEX_INetClock& m_clock;
  std::atomic<bool> m_running{true};
  std::unique_ptr<JEX_Blowfish> m_cipher;

  struct ClientEntry {
    std::unique_ptr<JEX_JEXCollectorClient> client;
    uint64_t holder = 0;   // the sender that used it last
    uint64_t lastUse = 0;  // m_uses when it was used last
    size_t jobs = 0;       // its jobs waiting or running: a busy client is never forgotten
  };
  std::mutex m_clientLock;
  std::map<std::string, ClientEntry> m_clients;
  uint64_t m_uses = 0;
  // Clients with a job waiting or running; written under the client lock.
  std::atomic<size_t> m_busyClients{0};

  std::mutex m_queueLock;
  std::condition_variable m_queued;
  std::deque<CollectorJob> m_jobs;
  size_t m_queuedBytes = 0;
  // Set by the first refusal of a burst; m_burst numbers the bursts.
  bool m_refusing = false;
  uint64_t m_burst = 0;

  platform::Thread m_worker;
};
