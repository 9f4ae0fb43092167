// JEX_Engine::PickAt: the interactive object under a render window's mouse position, and the pick state.
#include <algorithm>
#include <array>
#include <chrono>
#include <optional>

#include "core/config.h"
#include "core/logger.h"
#include "engine/engine.h"
#include "engine/picking.h"
#include "scene/camera.h"
#include "scene/container.h"
#include "scene/function_interactive.h"
#include "scene/scene.h"

namespace {

// A scene's cut-short picks closer together than this are one burst, logged once.
constexpr std::chrono::seconds kCutShortBurstGap{10};

// What the pick needs of a viewport, copied under its window's viewport lock.
struct ViewportUnderMouse {
  int32_t left = 0, top = 0;
  uint32_t width = 0, height = 0;
  float z = 0.0f;
  uint32_t stationId = 0, channelId = 0;
  float scaleX = 1.0f, scaleY = 1.0f;
  std::array<std::shared_ptr<JEX_IPlayableObject>, kViewportLayerCount> layers;
};

struct PickOutcome {
  bool found = false;
  PickCandidate candidate;
  std::shared_ptr<JEX_IPlayableObject> instance;
  uint32_t stationId = 0, channelId = 0;
};

// Searches one scene; true when the pick ends here (with or without a find). A pick that runs out of its budget
// ends here with nothing: the best hit so far may lie behind the object under the mouse.
bool PickInScene(const JEX_Scene& scene, const ViewportUnderMouse& viewport, int32_t x, int32_t y, bool useDirectX,
                 PickBudget& budget, std::vector<PickCandidate>& candidates, PickOutcome& outcome) {
  const std::shared_ptr<JEX_Camera> camera = scene.GetActiveCamera();
  const std::shared_ptr<JEX_Container>& root = scene.GetRootContainer();
  if (!camera || !root) return false;
  JEX_Vector3 direction;
  PickRayDirection(direction, camera->GetProjectionMatrix(), static_cast<float>(viewport.width),
                   static_cast<float>(viewport.height), static_cast<float>(x - viewport.left),
                   static_cast<float>(y - viewport.top), useDirectX);
  if (useDirectX) {
    // The Direct3D back-end draws the viewport's picture scaled; the ray follows the picture.
    if (viewport.scaleX != 0.0f) direction.x /= viewport.scaleX;
    if (viewport.scaleY != 0.0f) direction.y /= viewport.scaleY;
  }
  JEX_Ray ray;
  TransformPickRay(camera->GetViewMatrix(), ray, direction);
  candidates.clear();
  CollectPickCandidates(root, ray, candidates, budget);
  if (budget.CutShort()) return true;
  if (candidates.empty()) return false;
  size_t best = 0;
  const MeshPickResult result = PickNearestCandidate(candidates, ray, useDirectX, budget, best);
  if (result == MeshPickResult::NotAMesh || result == MeshPickResult::CutShort) return true;
  if (result == MeshPickResult::Hit && candidates[best].interactive) {
    outcome.found = true;
    outcome.candidate = candidates[best];
    return true;
  }
  return false;
}

// The first cut-short pick of a burst in the scene is logged.
void NoteCutShort(JEX_Scene& scene, const JEX_IPlayableObject& instance, const ViewportUnderMouse& viewport,
                  const PickBudget& budget) {
  std::optional<PickBudget::Clock::time_point>& last = scene.GetPickCutShortAt();
  const PickBudget::Clock::time_point now = PickBudget::Clock::now();
  const bool burstBegins = !last || now - *last >= kCutShortBurstGap;
  last = now;
  if (!burstBegins) return;
  if (JEX_Logger* logger = JEX_Logger::Instance()) {
    logger->Log("Engine", 1, "Picking cut short in instance %u <%u,%u> after %llu steps, %.1f ms: nothing picked",
                instance.GetInstanceId(), viewport.stationId, viewport.channelId,
                static_cast<unsigned long long>(budget.Taken()),
                std::chrono::duration<double, std::milli>(budget.Elapsed()).count());
  }
}

}  // namespace

std::string JEX_Engine::PickAt(uint32_t clientWindow) { return PickAt(clientWindow, 0, nullptr); }

std::string JEX_Engine::PickAt(uint32_t clientWindow, uint32_t windowId, const PickStateBody& after,
                               const PickPosition* moveTo) {
  int32_t x = 0;
  int32_t y = 0;
  std::vector<ViewportUnderMouse> under;
  {
    platform::RecursiveLock windows(m_windowLock);
    JEX_RenderWindow* window = FindRenderWindow(clientWindow);
    if (window == nullptr || (windowId != 0 && window->id != windowId)) return std::string();
    windowId = window->id;
    x = moveTo != nullptr ? moveTo->x : window->mouseX.Get();
    y = moveTo != nullptr ? moveTo->y : window->mouseY.Get();
    platform::RecursiveLock hold(window->viewportLock);
    for (const JEX_Viewport& viewport : window->viewports) {
      if (!viewport.Contains(x, y)) continue;
      ViewportUnderMouse copy;
      copy.left = viewport.x;
      copy.top = viewport.y;
      copy.width = viewport.width;
      copy.height = viewport.height;
      copy.z = viewport.z;
      copy.stationId = viewport.stationId;
      copy.channelId = viewport.channelId;
      copy.scaleX = viewport.scale[0];
      copy.scaleY = viewport.scale[1];
      copy.layers = viewport.layers;
      under.push_back(std::move(copy));
    }
  }
  std::stable_sort(under.begin(), under.end(),
                   [](const ViewportUnderMouse& a, const ViewportUnderMouse& b) { return a.z > b.z; });

  const JEX_Config* config = JEX_Config::Instance();
  const bool useDirectX = config != nullptr && config->useDirectX;
  PickOutcome outcome;
  {
    // The frame update and the drawing change the same scenes under this lock. The window lock is not held here
    // (the caller holds none either): a scene being drawn holds this lock for up to a window's drawing budget, and
    // every client call waits for the window lock. The layers copied above keep their instances alive.
    platform::RecursiveLock playables(m_playables.GetLock());
    PickBudget budget;
    std::vector<PickCandidate> candidates;
    std::vector<std::shared_ptr<JEX_Scene>> scenes;
    bool ended = false;
    for (const ViewportUnderMouse& viewport : under) {
      for (uint32_t layer = kViewportLayerCount; layer-- > 0 && !ended;) {
        const std::shared_ptr<JEX_IPlayableObject>& instance = viewport.layers[layer];
        if (!instance) continue;
        scenes.clear();
        instance->CollectScenes(scenes);
        for (const std::shared_ptr<JEX_Scene>& scene : scenes) {
          if (!scene || !PickInScene(*scene, viewport, x, y, useDirectX, budget, candidates, outcome)) continue;
          ended = true;
          if (budget.CutShort()) NoteCutShort(*scene, *instance, viewport, budget);
          if (outcome.found) {
            outcome.instance = instance;
            outcome.stationId = viewport.stationId;
            outcome.channelId = viewport.channelId;
          }
          break;
        }
      }
      if (ended) break;
    }
  }

  std::string name;
  // The window may have gone meanwhile (only the engine thread destroys windows, under the window lock); a window
  // registered under the handle since is not the one picked.
  platform::RecursiveLock windows(m_windowLock);
  JEX_RenderWindow* window = FindRenderWindow(clientWindow);
  if (window == nullptr || window->id != windowId) return name;
  std::lock_guard<std::mutex> hold(window->pickLock);
  if (moveTo != nullptr) {
    window->mouseX = moveTo->x;
    window->mouseY = moveTo->y;
    window->keyState = moveTo->keyState;
  }
  JEX_PickState& pick = window->pick;
  pick.previousPickedObject = std::move(pick.pickedObject);
  pick.previousPicked = std::move(pick.picked);
  pick.previousPickedStation = pick.pickedStation;
  pick.previousPickedChannel = pick.pickedChannel;
  if (!outcome.found) {
    pick.pickedObject.reset();
    pick.picked.reset();
    pick.pickedStation = 0;
    pick.pickedChannel = 0;
    pick.face = 0;
    pick.u = -1.0f;
    pick.v = -1.0f;
  } else {
    pick.pickedObject = outcome.candidate.interactive;
    pick.picked = outcome.instance;
    pick.pickedStation = outcome.stationId;
    pick.pickedChannel = outcome.channelId;
    const PickFace face =
        FaceOfBoxHit(outcome.candidate.boxTriangle, outcome.candidate.hitU, outcome.candidate.hitV);
    pick.face = face.face;
    pick.u = face.u;
    pick.v = face.v;
    if (const std::shared_ptr<JEX_InteractiveFunc>& function = outcome.candidate.interactive->GetInteractiveFunc()) {
      name = function->GetName();
    }
  }
  if (after) after(*window, pick);
  return name;
}
