// The queue of timeline triggers that directors cross during a frame, delivered to the engine after the frame.
#pragma once

#include <cstddef>
#include <mutex>
#include <vector>

#include "scene/timeline_events.h"

class JEX_TimelineTriggerQueue {
 public:
  void Push(JEX_TimelineTrigger trigger);
  // Hands every queued trigger to the sink, oldest first, and forgets it; answers how many were delivered. The
  // queue's lock is released before the sink runs, so the sink may take any lock and triggers pushed meanwhile
  // wait for the next delivery. The engine calls it once per frame, after the walk over the playables and with
  // the playable collection's lock released.
  size_t DeliverTo(JEX_ITimelineEventSink& sink);
  size_t Size() const;
  void Clear();

 private:
  mutable std::mutex m_lock;
  std::vector<JEX_TimelineTrigger> m_pending;
};

// The one queue of the process, into which every director's step posts its triggers.
JEX_TimelineTriggerQueue& PendingTimelineTriggers();
