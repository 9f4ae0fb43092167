// The collector queue and its worker thread.
#include "net/collector_controller.h"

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
  }
  JEX_JEXCollectorController* self = this;
  g_instance.compare_exchange_strong(self, nullptr);
}

JEX_JEXCollectorController* JEX_JEXCollectorController::Instance() { return g_instance.load(); }

void JEX_JEXCollectorController::Send(const std::string& endpointList, const std::string& message) {
  bool registered = false;
  {
    std::lock_guard<std::mutex> lock(m_clientLock);
    auto it = m_clients.find(endpointList);
    if (it == m_clients.end()) {
      if (m_clients.size() >= kMaxClients) {
        PostSinkStatusEvent(kStatusRegisterFailed, "Register Failed");
        return;
      }
      it = m_clients.emplace(endpointList, std::make_unique<JEX_JEXCollectorClient>(&m_clock, &m_running)).first;
    }
    registered = it->second->Registered();
  }
  {
    // Both jobs of one message go in together or not at all, so that a send never loses its registration.
    std::lock_guard<std::mutex> lock(m_queueLock);
    const size_t needed = registered ? 1 : 2;
    if (m_jobs.size() + needed > kMaxJobs) {
      PostSinkStatusEvent(kStatusSendFailed, "Send Failed");
      return;
    }
    if (!registered) m_jobs.push_back({CollectorJob::kRegister, endpointList, endpointList});
    m_jobs.push_back({CollectorJob::kSend, endpointList, message});
  }
  m_queued.notify_one();
}

JEX_JEXCollectorClient* JEX_JEXCollectorController::FindClient(const std::string& key) {
  std::lock_guard<std::mutex> lock(m_clientLock);
  auto it = m_clients.find(key);
  return it == m_clients.end() ? nullptr : it->second.get();
}

bool JEX_JEXCollectorController::PushJob(int32_t type, const std::string& key, const std::string& text) {
  {
    std::lock_guard<std::mutex> lock(m_queueLock);
    if (m_jobs.size() >= kMaxJobs) return false;
    m_jobs.push_back({type, key, text});
  }
  m_queued.notify_one();
  return true;
}

bool JEX_JEXCollectorController::PopJob(CollectorJob& job) {
  std::lock_guard<std::mutex> lock(m_queueLock);
  if (m_jobs.empty()) return false;
  job = std::move(m_jobs.front());
  m_jobs.pop_front();
  return true;
}

size_t JEX_JEXCollectorController::QueuedJobs() {
  std::lock_guard<std::mutex> lock(m_queueLock);
  return m_jobs.size();
}

void JEX_JEXCollectorController::RunJob(const CollectorJob& job) {
  JEX_JEXCollectorClient* client = FindClient(job.key);
  if (client == nullptr) return;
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
      job = std::move(controller->m_jobs.front());
      controller->m_jobs.pop_front();
    }
    try {
      controller->RunJob(job);
    } catch (const std::exception& e) {
      if (JEX_Logger* logger = JEX_Logger::Instance()) logger->LogToFile("Collector", 222, "%s", e.what());
    }
  }
}
