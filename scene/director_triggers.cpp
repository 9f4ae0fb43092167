// The pending timeline triggers of the process.
#include "scene/director_triggers.h"

#include <utility>

// Collects triggers under one mutex and gives them up in whole batches by swapping the vector out,
// so the lock is held only for a push, a swap or a size read.
void JEX_TimelineTriggerQueue::Push(JEX_TimelineTrigger trigger) {
  const std::lock_guard<std::mutex> lock(m_lock);
  m_pending.push_back(std::move(trigger));
}

size_t JEX_TimelineTriggerQueue::DeliverTo(JEX_ITimelineEventSink& sink) {
  std::vector<JEX_TimelineTrigger> batch;
  {
    const std::lock_guard<std::mutex> lock(m_lock);
    batch.swap(m_pending);
  }
  for (const JEX_TimelineTrigger& trigger : batch) {
    sink.PostTimelineTrigger(trigger.scene, trigger.director, trigger.tag, trigger.data);
  }
  return batch.size();
}

size_t JEX_TimelineTriggerQueue::Size() const {
  const std::lock_guard<std::mutex> lock(m_lock);
  return m_pending.size();
}

void JEX_TimelineTriggerQueue::Clear() {
  // Declared before the lock and so destroyed after it: the dropped triggers are freed with the
  // mutex already released.
  std::vector<JEX_TimelineTrigger> dropped;
  const std::lock_guard<std::mutex> lock(m_lock);
  dropped.swap(m_pending);
}

JEX_TimelineTriggerQueue& PendingTimelineTriggers() {
  static JEX_TimelineTriggerQueue queue;
  return queue;
}
