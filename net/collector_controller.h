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

  // What the job holds, for the queue's bound.
  size_t Bytes() const { return sizeof(CollectorJob) + key.size() + text.size(); }
};

// What Send answers: code 0 when the message was queued; otherwise the status of its refusal for a bound (223
// "Register Failed" when its endpoint list gets no client, 222 "Send Failed" when the queue is full) and the
// number of the burst of refusals it belongs to. A burst ends once the queue has drained to half its bounds.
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
  // and always a send job; or queues nothing and answers the refusal.
  CollectorRefusal Send(const std::string& endpointList, const std::string& message);

  JEX_JEXCollectorClient* FindClient(const std::string& key);
  bool PushJob(int32_t type, const std::string& key, const std::string& text);
  bool PopJob(CollectorJob& job);
  size_t QueuedJobs();

 private:
  static void _JexCollectorThread(JEX_JEXCollectorController* controller);
  void RunJob(const CollectorJob& job);
  // Under the queue lock: the refusal of a message, the first of a burst logged (outside the lock, by the caller).
  CollectorRefusal RefuseLocked(uint32_t code, const char* text, bool& logNow);
  // Under the queue lock: the front job goes; a burst of refusals ends once the queue is down to half its bounds.
  void PopFrontLocked(CollectorJob& job);

  JEX_INetClock& m_clock;
  std::atomic<bool> m_running{true};
  std::unique_ptr<JEX_Blowfish> m_cipher;

  std::mutex m_clientLock;
  std::map<std::string, std::unique_ptr<JEX_JEXCollectorClient>> m_clients;

  std::mutex m_queueLock;
  std::condition_variable m_queued;
  std::deque<CollectorJob> m_jobs;
  size_t m_queuedBytes = 0;
  // Set by the first refusal of a burst; m_burst numbers the bursts.
  bool m_refusing = false;
  uint64_t m_burst = 0;

  platform::Thread m_worker;
};
