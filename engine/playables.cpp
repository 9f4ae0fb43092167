// The engine's playables: adding and finding them, which are on screen, and releasing their graphics.
#include "engine/engine.h"

#include "render/api/render_engine.h"
#include "scene/scene.h"

// Registers playables and external images, and works out which playables are on screen.
// AddPlayable notes a new id among the recent loads, while NoteTakeInQueued and NoteTakeInDone add
// and remove a queued take-in; both sets share m_unloadGuardLock. RefreshPlayableStates asks
// IsInstanceOnScreen about the playables and stores the answer as their state. External images
// have a map and a lock of their own.
int32_t JEX_Engine::AddPlayable(std::shared_ptr<JEX_IPlayableObject> playable) {
  if (playable) {
    std::lock_guard<std::mutex> hold(m_unloadGuardLock);
    m_recentLoads.insert(playable->GetInstanceId());
  }
  return m_playables.Insert(std::move(playable));
}

std::shared_ptr<JEX_IPlayableObject> JEX_Engine::FindPlayable(uint32_t instanceId) {
  return m_playables.Find(instanceId);
}

void JEX_Engine::NoteTakeInQueued(uint32_t instanceId) {
  std::lock_guard<std::mutex> hold(m_unloadGuardLock);
  m_queuedTakeIns.insert(instanceId);
}

void JEX_Engine::NoteTakeInDone(uint32_t instanceId) {
  std::lock_guard<std::mutex> hold(m_unloadGuardLock);
  const auto found = m_queuedTakeIns.find(instanceId);
  if (found != m_queuedTakeIns.end()) m_queuedTakeIns.erase(found);
}

void JEX_Engine::RefreshPlayableStates() {
  platform::RecursiveLock windows(m_windowLock);
  // Window lock first, then the playables' lock; IsInstanceOnScreen takes the window lock again,
  // which works because it is recursive.
  platform::RecursiveLock playables(m_playables.GetLock());
  for (const std::shared_ptr<JEX_IPlayableObject>& playable : m_playables.Snapshot()) {
    // A refresh must not turn a playable marked for unload back to Active or Idle.
    if (playable->GetState() == PlayableState::MarkedForUnload) continue;
    playable->SetState(IsInstanceOnScreen(playable) ? PlayableState::Active : PlayableState::Idle);
  }
}

bool JEX_Engine::IsInstanceOnScreen(const std::shared_ptr<JEX_IPlayableObject>& playable) {
  platform::RecursiveLock hold(m_windowLock);
  auto shows = [&playable](const std::list<JEX_Viewport>& viewports) {
    for (const JEX_Viewport& viewport : viewports) {
      for (const std::shared_ptr<JEX_IPlayableObject>& layer : viewport.layers) {
        if (layer == playable) return true;
      }
    }
    return false;
  };
  for (JEX_RenderWindow* window : m_renderWindows) {
    {
      // The inner block frees viewportLock before indicatorLock is taken, so this walk does not
      // nest the two.
      platform::RecursiveLock viewports(window->viewportLock);
      if (shows(window->viewports)) return true;
    }
    platform::RecursiveLock indicators(window->indicatorLock);
    if (shows(window->indicatorViewports)) return true;
  }
  return false;
}

void JEX_Engine::ReleaseNodeGraphics(const std::shared_ptr<JEX_Base>& node) {
  if (node && m_renderEngine) m_renderEngine->ReleaseNode(node);
}

int32_t JEX_Engine::AddExternalImage(const std::string& name, uint32_t id, std::shared_ptr<JEX_Image> image) {
  std::lock_guard<std::mutex> hold(m_externalImageLock);
  m_externalImages[name] = {id, std::move(image)};
  return 1;
}

std::shared_ptr<JEX_Image> JEX_Engine::FindExternalImage(const std::string& name, uint32_t& id) {
  std::lock_guard<std::mutex> hold(m_externalImageLock);
  const auto found = m_externalImages.find(name);
  if (found == m_externalImages.end()) {
    // A missing name gives id 0 with the null; an image stored as null comes back with its own id.
    id = 0;
    return nullptr;
  }
  id = found->second.first;
  return found->second.second;
}
