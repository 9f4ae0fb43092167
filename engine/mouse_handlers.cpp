// The button and move handlers of interactive render windows (pointer thread): pick, then hand the picked objects'
// scripts over.
#include <string>

#include "engine/engine.h"
#include "interfaces/engine_messages.h"
#include "scene/container.h"
#include "scene/function_interactive.h"

namespace {

// One object's handler with the state it runs under.
struct HandlerRun {
  std::shared_ptr<JEX_Container> object;
  const char* function = nullptr;
  uint32_t stationId = 0;
  uint32_t channelId = 0;
  std::shared_ptr<JEX_IPlayableObject> instance;
};

// The window the event came through, its key state and position then.
struct EventPoint {
  uint32_t clientWindow = 0;
  uint32_t keyState = 0;
  uint32_t lParam = 0;
  uint64_t page = 0;
  uint64_t client = 0;
};

EventPoint PointOf(const JEX_RenderWindow& window) {
  const uint64_t page = ScriptPageOf(window.page, window.clientWindow);
  return {window.clientWindow, window.keyState, MakeMouseLParam(window.mouseX, window.mouseY), page,
          ScriptClientOf(window.pageProcess, page)};
}

// Hands the object's handler to the script thread, which runs the object's whole script for its scene and then the
// named function with the picked name. Nothing here waits for a script; the engine's locks are all released.
void RunHandler(JEX_Engine& engine, const HandlerRun& run, const std::string& argument, const EventPoint& point) {
  if (!run.object) return;
  ScriptRunner* scripts = engine.GetScriptRunner();
  const std::shared_ptr<JEX_InteractiveFunc>& function = run.object->GetInteractiveFunc();
  if (scripts == nullptr || !function) return;
  ScriptJob job;
  job.function = function;
  job.handler = run.function;
  job.argument = argument;
  job.stationId = run.stationId;
  job.channelId = run.channelId;
  job.instance = run.instance;
  job.clientWindow = point.clientWindow;
  job.keyState = point.keyState;
  job.lParam = point.lParam;
  job.page = point.page;
  job.client = point.client;
  scripts->Submit(std::move(job));
}

// The button state of one side.
struct ButtonSide {
  uint8_t JEX_PickState::*flag;
  std::shared_ptr<JEX_Container> JEX_PickState::*object;
  std::shared_ptr<JEX_IPlayableObject> JEX_PickState::*instance;
  uint32_t JEX_PickState::*station;
  uint32_t JEX_PickState::*channel;
  const char* down;
  const char* up;
};

constexpr ButtonSide kLeft{&JEX_PickState::leftFlag,    &JEX_PickState::leftObject, &JEX_PickState::leftInstance,
                           &JEX_PickState::leftStation, &JEX_PickState::leftChannel, "OnLMouseDown",
                           "OnLMouseUp"};
constexpr ButtonSide kRight{&JEX_PickState::rightFlag,    &JEX_PickState::rightObject,
                            &JEX_PickState::rightInstance, &JEX_PickState::rightStation,
                            &JEX_PickState::rightChannel,  "OnRMouseDown",
                            "OnRMouseUp"};

void ClearSide(JEX_PickState& pick, const ButtonSide& side) {
  pick.*side.flag = 0;
  (pick.*side.object).reset();
  (pick.*side.instance).reset();
  pick.*side.station = 0;
  pick.*side.channel = 0;
}

HandlerRun Current(const JEX_PickState& pick, const char* function) {
  return {pick.pickedObject, function, pick.pickedStation, pick.pickedChannel, pick.picked};
}

HandlerRun Side(const JEX_PickState& pick, const ButtonSide& side, const char* function) {
  return {pick.*side.object, function, pick.*side.station, pick.*side.channel, pick.*side.instance};
}

// The handlers run on the pointer thread, one event at a time, holding no engine lock between the steps: the pick
// leaves its result in the window's pick state and runs the body on it under the same hold of the pick lock, so the
// state an event reads is the one its own pick left.
void ButtonDown(JEX_Engine& engine, const JEX_PointerEvent& event, const ButtonSide& side) {
  HandlerRun run;
  EventPoint point;
  const auto body = [&](JEX_RenderWindow& window, JEX_PickState& pick) {
    point = PointOf(window);
    if (pick.pickedObject && pick.picked) {
      pick.*side.object = pick.pickedObject;
      pick.*side.instance = pick.picked;
      pick.*side.station = pick.pickedStation;
      pick.*side.channel = pick.pickedChannel;
      run = Current(pick, side.down);
    }
    pick.*side.flag = 1;
  };
  const std::string name = engine.PickAt(event.clientWindow, event.windowId, body);
  RunHandler(engine, run, name, point);
}

void ButtonUp(JEX_Engine& engine, const JEX_PointerEvent& event, const ButtonSide& side) {
  HandlerRun first, second;
  EventPoint point;
  const auto body = [&](JEX_RenderWindow& window, JEX_PickState& pick) {
    point = PointOf(window);
    if (pick.*side.flag != 0) {
      const std::shared_ptr<JEX_Container>& downObject = pick.*side.object;
      if (downObject && downObject != pick.pickedObject) {
        first = Side(pick, side, side.up);
        if (pick.pickedObject) second = Current(pick, "OnMouseEnter");
      } else if (downObject) {
        first = Side(pick, side, side.up);
      } else if (pick.pickedObject) {
        first = Current(pick, "OnMouseEnter");
      }
    }
    ClearSide(pick, side);
  };
  const std::string name = engine.PickAt(event.clientWindow, event.windowId, body);
  RunHandler(engine, first, name, point);
  RunHandler(engine, second, name, point);
}

}  // namespace

void JEX_Engine::OnLeftButtonDown(const JEX_PointerEvent& event) { ButtonDown(*this, event, kLeft); }
void JEX_Engine::OnLeftButtonUp(const JEX_PointerEvent& event) { ButtonUp(*this, event, kLeft); }
void JEX_Engine::OnRightButtonDown(const JEX_PointerEvent& event) { ButtonDown(*this, event, kRight); }
void JEX_Engine::OnRightButtonUp(const JEX_PointerEvent& event) { ButtonUp(*this, event, kRight); }

void JEX_Engine::OnMouseMove(const JEX_PointerEvent& event) {
  std::vector<HandlerRun> runs;
  EventPoint point;
  const PickPosition position{static_cast<int16_t>(event.lParam & 0xFFFF), static_cast<int16_t>(event.lParam >> 16),
                               event.wParam};
  // The buttons as they were when the move arrived: a release that came after it has not happened for it yet.
  const auto body = [&](JEX_RenderWindow& window, JEX_PickState& pick) {
    point = PointOf(window);
    if (!event.leftDown) ClearSide(pick, kLeft);
    if (!event.rightDown) ClearSide(pick, kRight);
    const std::shared_ptr<JEX_Container>& current = pick.pickedObject;
    if (current != pick.previousPickedObject) {
      if (pick.previousPickedObject) {
        runs.push_back({pick.previousPickedObject, "OnMouseLeave", pick.previousPickedStation,
                        pick.previousPickedChannel, pick.previousPicked});
      }
      if (!current) return;
      if (pick.leftObject || pick.rightObject) {
        if (current == pick.leftObject) runs.push_back(Side(pick, kLeft, "OnMouseEnter"));
        if (current == pick.rightObject) runs.push_back(Side(pick, kRight, "OnMouseEnter"));
      } else {
        runs.push_back(Current(pick, "OnMouseEnter"));
      }
    } else if (current) {
      runs.push_back({current, "OnMouseMove", pick.previousPickedStation, pick.previousPickedChannel,
                      pick.previousPicked});
    }
  };
  const std::string name = PickAt(event.clientWindow, event.windowId, body, &position);
  for (const HandlerRun& run : runs) RunHandler(*this, run, name, point);
}

void JEX_Engine::HandlePointerEvent(const JEX_PointerEvent& event) {
  switch (event.kind) {
    case JEX_PointerEvent::Kind::Move: OnMouseMove(event); return;
    case JEX_PointerEvent::Kind::LeftDown: OnLeftButtonDown(event); return;
    case JEX_PointerEvent::Kind::LeftUp: OnLeftButtonUp(event); return;
    case JEX_PointerEvent::Kind::RightDown: OnRightButtonDown(event); return;
    case JEX_PointerEvent::Kind::RightUp: OnRightButtonUp(event); return;
  }
}

bool JEX_Engine::QueuePointerEvent(uint64_t client, uint64_t page, const JEX_PointerEvent& event) {
  return m_pointer && m_pointer->Queue(client, page, event);
}

bool JEX_Engine::WaitForPointerEvents(std::chrono::milliseconds limit) {
  return !m_pointer || m_pointer->WaitIdle(limit);
}
