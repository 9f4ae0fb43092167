// The collector queue and its worker thread.
#include "net/collector_controller.h"

#include <algorithm>
#include <chrono>

#include "core/error_event_sink.h"
#include "core/logger.h"
#include "net/collector_cipher.h"

namespace {

std::atomic<JEX_JEXCollectorController*> g_instance{nullptr};
constexpr uint32_t kIdleWaitMs = 1000;

constexpr uint32_t kStatusOk = 221;
constexpr uint32_t kStatusSendFailed = 222;
constexpr uint32_t kStatusRegisterFailed = 223;

}  // namespace

JEX_JEXCollectorController::JEX_JEXCollectorController(JEX_INetClock* clock, std::unique_ptr<JEX_Blowfish> cipher)
    : m_clock(clock != nullptr ? *clock : SystemNetClock()), m_cipher(std::move(cipher)) {
  g_instance.store(this);
  if (!m_cipher) m_cipher = std::make_unique<JEX_Blowfish>();
  m_worker.Start("Collector", [this] { _JexCollectorThread(this); });
}

JEX_JEXCollectorController::~JEX_JEXCollectorController() {
  {
    std::lock_guard<std::mutex> lock(m_queueLock);
    m_running.store(false);
  }
  m_queued.notify_all();
  m_worker.Join();
  m_cipher.reset();
  {
    std::lock_guard<std::mutex> lock(m_clientLock);
    m_clients.clear();
  }
  {
    std::lock_guard<std::mutex> lock(m_queueLock);
    m_jobs.clear();
    m_queuedBytes = 0;
  }
  JEX_JEXCollectorController* self = this;
  g_instance.compare_exchange_strong(self, nullptr);
}

JEX_JEXCollectorController* JEX_JEXCollectorController::Instance() { return g_instance.load(); }

CollectorRefusal JEX_JEXCollectorController::Send(const std::string& endpointList, const std::string& message,
                                                 uint64_t holder) {
  const char* why = nullptr;
  bool registered = false;
  size_t jobs = 0;
  if (endpointList.size() > kMaxEndpointListBytes) {
    why = "an endpoint list is too long";
  } else {
    std::lock_guard<std::mutex> lock(m_clientLock);
    auto it = m_clients.find(endpointList);
    if (it == m_clients.end() && m_clients.size() >= kMaxClients && !ForgetIdleClientLocked()) {
      why = "every client is busy";
    } else {
      if (it == m_clients.end()) {
        ClientEntry entry;
        entry.client = std::make_unique<JEX_JEXCollectorClient>(&m_clock, &m_running);
        it = m_clients.emplace(endpointList, std::move(entry)).first;
      }
      ClientEntry& entry = it->second;
      registered = entry.client->Registered();
      jobs = registered ? 1 : 2;
      // Counted before they are queued, so that the client is not forgotten meanwhile.
      if (entry.jobs == 0) m_busyClients.fetch_add(1);
      entry.jobs += jobs;
      entry.holder = holder;
      entry.lastUse = ++m_uses;
    }
  }
  CollectorRefusal refusal;
  bool logNow = false;
  bool queued = false;
  {
    // Both jobs of one message go in together or not at all, so that a send never loses its registration.
    std::lock_guard<std::mutex> lock(m_queueLock);
    if (why != nullptr) {
      refusal = RefuseLocked(kStatusRegisterFailed, "Register Failed", logNow);
    } else {
      const size_t bytes = jobs * (sizeof(CollectorJob) + endpointList.size()) +
                           (registered ? message.size() : endpointList.size() + message.size());
      if (m_jobs.size() + jobs > kMaxJobs || bytes > kMaxQueuedBytes - m_queuedBytes) {
        why = "the queue is full";
        refusal = RefuseLocked(kStatusSendFailed, "Send Failed", logNow);
      } else {
        if (!registered) m_jobs.push_back({CollectorJob::kRegister, endpointList, endpointList, true});
        m_jobs.push_back({CollectorJob::kSend, endpointList, message, true});
        m_queuedBytes += bytes;
        queued = true;
      }
    }
  }
  // The jobs counted for a message the queue refused will never run.
  for (size_t i = 0; !queued && i < jobs; ++i) JobDone(endpointList);
  if (logNow) {
    if (JEX_Logger* logger = JEX_Logger::Instance()) {
      logger->LogToFile("Collector", refusal.code, "messages are refused until the queue drains: %s", why);
    }
  }
  if (!refusal) m_queued.notify_one();
  return refusal;
}

bool JEX_JEXCollectorController::ForgetIdleClientLocked() {
  std::map<uint64_t, size_t> held;
  for (const auto& [key, entry] : m_clients) ++held[entry.holder];
  auto forgotten = m_clients.end();
  for (auto it = m_clients.begin(); it != m_clients.end(); ++it) {
    if (it->second.jobs != 0) continue;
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

void JEX_JEXCollectorController::JobDone(const std::string& key) {
  {
    std::lock_guard<std::mutex> lock(m_clientLock);
    const auto found = m_clients.find(key);
    if (found == m_clients.end() || found->second.jobs == 0) return;
    if (--found->second.jobs == 0) m_busyClients.fetch_sub(1);
  }
  std::lock_guard<std::mutex> lock(m_queueLock);
  NoteDrainedLocked();
}

CollectorRefusal JEX_JEXCollectorController::RefuseLocked(uint32_t code, const char* text, bool& logNow) {
  logNow = !m_refusing;
  if (!m_refusing) {
    m_refusing = true;
    ++m_burst;
  }
  return CollectorRefusal{code, text, m_burst};
}

void JEX_JEXCollectorController::PopFrontLocked(CollectorJob& job) {
  job = std::move(m_jobs.front());
  m_jobs.pop_front();
  m_queuedBytes -= std::min(job.Bytes(), m_queuedBytes);
  NoteDrainedLocked();
}

void JEX_JEXCollectorController::NoteDrainedLocked() {
  if (m_jobs.size() <= kMaxJobs / 2 && m_queuedBytes <= kMaxQueuedBytes / 2 &&
      m_busyClients.load() <= kMaxClients / 2) {
    m_refusing = false;
  }
}

JEX_JEXCollectorClient* JEX_JEXCollectorController::FindClient(const std::string& key) {
  std::lock_guard<std::mutex> lock(m_clientLock);
  auto it = m_clients.find(key);
  return it == m_clients.end() ? nullptr : it->second.client.get();
}

bool JEX_JEXCollectorController::PushJob(int32_t type, const std::string& key, const std::string& text) {
  CollectorJob job{type, key, text, false};
  {
    std::lock_guard<std::mutex> lock(m_clientLock);
    const auto found = m_clients.find(key);
    if (found != m_clients.end()) {
      if (found->second.jobs++ == 0) m_busyClients.fetch_add(1);
      job.counted = true;
    }
  }
  bool queued = false;
  {
    std::lock_guard<std::mutex> lock(m_queueLock);
    const size_t bytes = job.Bytes();
    if (m_jobs.size() < kMaxJobs && bytes <= kMaxQueuedBytes - m_queuedBytes) {
      m_jobs.push_back(job);
      m_queuedBytes += bytes;
      queued = true;
    }
  }
  if (!queued) {
    if (job.counted) JobDone(key);
    return false;
  }
  m_queued.notify_one();
  return true;
}

bool JEX_JEXCollectorController::PopJob(CollectorJob& job) {
  std::lock_guard<std::mutex> lock(m_queueLock);
  if (m_jobs.empty()) return false;
  PopFrontLocked(job);
  return true;
}

size_t JEX_JEXCollectorController::QueuedJobs() {
  std::lock_guard<std::mutex> lock(m_queueLock);
  return m_jobs.size();
}

size_t JEX_JEXCollectorController::ClientCount() {
  std::lock_guard<std::mutex> lock(m_clientLock);
  return m_clients.size();
}

void JEX_JEXCollectorController::RunJob(CollectorJob& job) {
  JEX_JEXCollectorClient* client = nullptr;
  {
    // A job counts for its client while it runs, so that the client is not forgotten under it.
    std::lock_guard<std::mutex> lock(m_clientLock);
    const auto found = m_clients.find(job.key);
    if (found == m_clients.end()) return;
    if (!job.counted && found->second.jobs++ == 0) m_busyClients.fetch_add(1);
    job.counted = true;
    client = found->second.client.get();
  }
  const bool cipherUsable = m_cipher && m_cipher->Usable();
  if (job.type == CollectorJob::kRegister) {
    const bool ok = cipherUsable && client->Register(job.text) == kCollectorOk;
    PostSinkStatusEvent(ok ? kStatusOk : kStatusRegisterFailed, ok ? "Register Ok" : "Register Failed");
    return;
  }
  int32_t result = cipherUsable ? client->Send(job.text) : kCollectorSendFailed;
  if (result == kCollectorRegisterAgain) {
    if (client->Register("") == kCollectorOk) {
      result = client->Send(job.text);
    } else {
      PostSinkStatusEvent(kStatusRegisterFailed, "Register Failed");
    }
  }
  const bool ok = result == kCollectorOk;
  PostSinkStatusEvent(ok ? kStatusOk : kStatusSendFailed, ok ? "Send Ok" : "Send Failed");
}

void JEX_JEXCollectorController::_JexCollectorThread(JEX_JEXCollectorController* controller) {
  while (controller->m_running.load()) {
    CollectorJob job;
    {
      std::unique_lock<std::mutex> lock(controller->m_queueLock);
      if (controller->m_jobs.empty()) {
        // An idle turn of a second at most: a new job or the shut-down wakes it at once.
        controller->m_queued.wait_for(lock, std::chrono::milliseconds(kIdleWaitMs), [controller] {
          return !controller->m_jobs.empty() || !controller->m_running.load();
        });
        continue;
      }
      controller->PopFrontLocked(job);
    }
    try {
      controller->RunJob(job);
    } catch (const std::exception& e) {
      if (JEX_Logger* logger = JEX_Logger::Instance()) logger->LogToFile("Collector", 222, "%s", e.what());
    }
    if (job.counted) controller->JobDone(job.key);
  }
}
