// The collector queue: one client per endpoint list, a bounded job queue and the one worker thread that runs every
// collector call and reports each outcome as a status event.
#pragma once

#include <atomic>
#include <condition_variable>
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
};

// Status events: 221 "Register Ok" / "Send Ok", 222 "Send Failed", 223 "Register Failed".
class JEX_JEXCollectorController {
 public:
  // Jobs waiting at most, and distinct endpoint lists at most: a page or scene looping on Send cannot grow either
  // without end. A message beyond them fails at once with its status event.
  static constexpr size_t kMaxJobs = 1024;
  static constexpr size_t kMaxClients = 64;

  // Becomes the process-wide controller, makes the cipher from the settings (or takes the one given, which it then
  // owns) and starts the worker. The clock paces the worker's idle turns and the clients' delays.
  explicit JEX_JEXCollectorController(JEX_INetClock* clock = nullptr, std::unique_ptr<JEX_Blowfish> cipher = nullptr);
  // Stops the worker (a delay in progress ends at once, a call in progress at its time-out) and frees everything.
  ~JEX_JEXCollectorController();
  JEX_JEXCollectorController(const JEX_JEXCollectorController&) = delete;
  JEX_JEXCollectorController& operator=(const JEX_JEXCollectorController&) = delete;

  static JEX_JEXCollectorController* Instance();

  // Any thread; never waits for the network. Queues a register job when the list's client is not registered,
  // and always a send job.
  void Send(const std::string& endpointList, const std::string& message);

  JEX_JEXCollectorClient* FindClient(const std::string& key);
  bool PushJob(int32_t type, const std::string& key, const std::string& text);
  bool PopJob(CollectorJob& job);
  size_t QueuedJobs();

 private:
  static void _JexCollectorThread(JEX_JEXCollectorController* controller);
  void RunJob(const CollectorJob& job);

  JEX_INetClock& m_clock;
  std::atomic<bool> m_running{true};
  std::unique_ptr<JEX_Blowfish> m_cipher;

  std::mutex m_clientLock;
  std::map<std::string, std::unique_ptr<JEX_JEXCollectorClient>> m_clients;

  std::mutex m_queueLock;
  std::condition_variable m_queued;
  std::deque<CollectorJob> m_jobs;

  platform::Thread m_worker;
};
