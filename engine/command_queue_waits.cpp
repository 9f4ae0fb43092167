// The engine's waits on the command controller's queues (the snapshot waits for the queued commands first).
#include "engine/engine.h"
#include "engine/engine_thread.h"

void JEX_Engine::SetCommandQueueReaders(QueueSizeReader importQueue, QueueSizeReader generalQueue) {
  std::lock_guard<std::mutex> hold(m_queueReaderLock);
  m_importQueueSize = std::move(importQueue);
  m_generalQueueSize = std::move(generalQueue);
}

size_t JEX_Engine::ReadQueueSize(bool importQueue) {
  // Read under the lock, so a controller that removes its readers never has one running after it is gone.
  std::lock_guard<std::mutex> hold(m_queueReaderLock);
  const QueueSizeReader& reader = importQueue ? m_importQueueSize : m_generalQueueSize;
  return reader ? reader() : 0;
}

bool JEX_Engine::WaitForImportQueue(float seconds) {
  return WaitForQueueEmpty([this] { return ReadQueueSize(true) == 0; }, seconds, *m_clock);
}

bool JEX_Engine::WaitForGeneralQueue(float seconds) {
  return WaitForQueueEmpty([this] { return ReadQueueSize(false) == 0; }, seconds, *m_clock);
}
