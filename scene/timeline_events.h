// The engine's receiver of timeline trigger tags, and the record of one trigger on its way there.
#pragma once

#include <memory>
#include <string>

class JEX_Scene;

// One trigger tag crossed by a director: the scene the director belongs to, the director's name, the tag's name
// and the tag's data text.
struct JEX_TimelineTrigger {
  std::shared_ptr<JEX_Scene> scene;
  std::string director;
  std::string tag;
  std::string data;
};

// Implemented by the engine, which turns a trigger into an event for every window that shows the scene. Directors
// never call it themselves: they cross trigger tags inside the frame's walk over the playables, while the playable
// collection's lock is held, and reaching the windows from there would break the engine's lock order. Their
// triggers wait in the pending queue (scene/director_triggers.h) until the engine delivers them after the walk.
class JEX_ITimelineEventSink {
 public:
  virtual ~JEX_ITimelineEventSink() = default;
  virtual void PostTimelineTrigger(const std::shared_ptr<JEX_Scene>& scene, const std::string& director,
                                   const std::string& tag, const std::string& data) = 0;
};
