// Scene instances and what puts them on screen: loading, playlists, take-in and take-out, unloading, external images.
#include <exception>

#include "core/logger.h"
#include "engine/engine.h"
#include "loader/media_readers.h"
#include "loader/object_manager.h"
#include "scene/playlist.h"
#include "scene/scene.h"
#include "scene/scene_instance.h"

namespace {

// The render window whose viewport list holds the viewport; the caller holds the window lock.
JEX_RenderWindow* OwnerOf(const std::list<JEX_RenderWindow*>& windows, const JEX_Viewport* viewport) {
  for (JEX_RenderWindow* window : windows) {
    if (window->clientWindow != viewport->clientWindow.Get()) continue;
    for (const JEX_Viewport& candidate : window->viewports) {
      if (&candidate == viewport) return window;
    }
  }
  return nullptr;
}

// Empties the window's pick state of an instance that left its layers: the picked and previous picked object and
// instance, and the button states' instances; the button states' objects go when no picked instance remains. The
// station and channel ids and the button flags stay.
template <typename IsIt>
void ForgetPicksOf(JEX_RenderWindow& window, IsIt isIt) {
  std::lock_guard<std::mutex> pickHold(window.pickLock);
  JEX_PickState& pick = window.pick;
  if (isIt(pick.picked)) {
    pick.picked.reset();
    pick.pickedObject.reset();
  }
  if (isIt(pick.previousPicked)) {
    pick.previousPicked.reset();
    pick.previousPickedObject.reset();
  }
  if (isIt(pick.leftInstance)) pick.leftInstance.reset();
  if (isIt(pick.rightInstance)) pick.rightInstance.reset();
  if (!pick.picked && !pick.previousPicked) {
    pick.leftObject.reset();
    pick.rightObject.reset();
  }
}

// Whether a layer of the window, in a viewport or an indicator viewport, shows this very instance.
bool ShowsInstance(JEX_RenderWindow& window, const std::shared_ptr<JEX_IPlayableObject>& instance) {
  auto shows = [&instance](const std::list<JEX_Viewport>& viewports) {
    for (const JEX_Viewport& viewport : viewports) {
      for (const std::shared_ptr<JEX_IPlayableObject>& layer : viewport.layers) {
        if (layer == instance) return true;
      }
    }
    return false;
  };
  {
    platform::RecursiveLock viewports(window.viewportLock);
    if (shows(window.viewports)) return true;
  }
  platform::RecursiveLock indicators(window.indicatorLock);
  return shows(window.indicatorViewports);
}

}  // namespace

std::shared_ptr<JEX_IPlayableObject> JEX_Engine::LoadSceneInstance(uint32_t stationId, uint32_t externalId,
                                                                   uint32_t instanceId, uint64_t loadTick,
                                                                   uint64_t loader) {
  platform::RecursiveLock load(m_loadLock);
  std::shared_ptr<JEX_Scene> scene;
  try {
    scene = m_objectManager->BuildScene(stationId, externalId, loader);
  } catch (const std::exception&) {
    if (JEX_Logger* logger = JEX_Logger::Instance()) logger->LogToFile("Load", 102, "%s", "Exception");
    scene.reset();
  }
  // No frame may draw a half-replaced scene: the swap happens under the playables' lock (taken inside), under which
  // the frame takes the scenes it draws.
  platform::RecursiveLock windows(m_windowLock);
  if (!scene) return nullptr;
  std::shared_ptr<JEX_IPlayableObject> result = m_playables.ReplaceSceneOf(instanceId, scene);
  if (!result) {
    result = std::make_shared<JEX_SceneInstance>(instanceId, loadTick, scene);
    platform::RecursiveLock playables(m_playables.GetLock());
    result->ResetAll();
  }
  m_objectManager->TakeImport(stationId, externalId, loader);
  return result;
}

std::shared_ptr<JEX_IPlayableObject> JEX_Engine::CreatePlaylist(const std::string& path, uint32_t instanceId,
                                                                uint64_t loadTick) {
  auto playlist = std::make_shared<JEX_Playlist>(instanceId, loadTick, m_playlistRequests);
  if (playlist->Load(path) != 1) return nullptr;
  return playlist;
}

std::shared_ptr<JEX_IPlayableObject> JEX_Engine::FindInstanceAt(uint32_t stationId, uint32_t channelId,
                                                                uint32_t layer) {
  if (layer >= kViewportLayerCount) return nullptr;
  platform::RecursiveLock windows(m_windowLock);
  ChannelRecord* record = FindInstanceByStationAndChannel(stationId, channelId);
  if (record == nullptr || record->viewports.empty()) return nullptr;
  JEX_Viewport* viewport = record->viewports.front();
  JEX_RenderWindow* window = OwnerOf(m_renderWindows, viewport);
  if (window == nullptr) return nullptr;
  platform::RecursiveLock viewports(window->viewportLock);
  return viewport->GetLayerInstance(layer);
}

bool JEX_Engine::PageMayNamePlayable(uint64_t page, uint32_t instanceId) {
  const std::shared_ptr<JEX_IPlayableObject> playable = FindPlayable(instanceId);
  if (!playable) return false;
  {
    platform::RecursiveLock playables(m_playables.GetLock());
    if (playable->LoadedBy(page)) return true;
  }
  platform::RecursiveLock windows(m_windowLock);
  for (JEX_RenderWindow* window : m_renderWindows) {
    if (window->page.Get() == page && ShowsInstance(*window, playable)) return true;
  }
  return false;
}

bool JEX_Engine::StationMayNamePlayable(uint32_t stationId, uint32_t instanceId) {
  const std::shared_ptr<JEX_IPlayableObject> playable = FindPlayable(instanceId);
  if (!playable) return false;
  platform::RecursiveLock playables(m_playables.GetLock());
  return playable->LoadedFor(stationId);
}

bool JEX_Engine::ExecuteTakeIn(uint32_t instanceId, uint32_t stationId, uint32_t channelId, uint32_t layer) {
  if (instanceId == 0) return TakeOut(stationId, channelId, layer);
  const std::shared_ptr<JEX_IPlayableObject> playable = FindPlayable(instanceId);
  bool done = false;
  if (playable) {
    done = TakeIn(stationId, channelId, layer, playable);
  } else {
    if (JEX_Logger* logger = JEX_Logger::Instance()) logger->Log("Engine", 501, "PlayableObject id = %u, %#.8x", instanceId, instanceId);
  }
  // Whatever became of it, the take-in no longer waits: the scene limit may choose the instance again.
  NoteTakeInDone(instanceId);
  return done;
}

bool JEX_Engine::TakeIn(uint32_t stationId, uint32_t channelId, uint32_t layer,
                        const std::shared_ptr<JEX_IPlayableObject>& playable) {
  if (layer >= kViewportLayerCount || !playable) return false;
  platform::RecursiveLock windows(m_windowLock);
  ChannelRecord* record = FindInstanceByStationAndChannel(stationId, channelId);
  if (record == nullptr) {
    if (JEX_Logger* logger = JEX_Logger::Instance()) logger->Log("Engine", 501, "<%u,%u,%u>", stationId, channelId, layer);
    return false;
  }
  {
    platform::RecursiveLock playables(m_playables.GetLock());
    for (JEX_Viewport* viewport : record->viewports) {
      JEX_RenderWindow* window = OwnerOf(m_renderWindows, viewport);
      if (window == nullptr) continue;
      platform::RecursiveLock viewports(window->viewportLock);
      viewport->SetLayerInstance(layer, playable);
      // The last viewport of the record wins.
      playable->SetRenderTarget(viewport->clientWindow, viewport->id);
    }
  }
  const uint32_t id = playable->GetInstanceId();
  if (JEX_Logger* logger = JEX_Logger::Instance())
    logger->Log("Engine", 500, "TakeIn OK <%u,%u,%u>, PlayableObjectID %u<%.8X>", stationId, channelId, layer, id, id);
  RefreshInteractivityFlags();
  platform::RecursiveLock playables(m_playables.GetLock());
  // Also after an UNLOAD: a reloaded and taken-in instance is shown again.
  playable->SetState(PlayableState::Active);
  return true;
}

bool JEX_Engine::TakeOut(uint32_t stationId, uint32_t channelId, uint32_t layer) {
  if (layer >= kViewportLayerCount) return false;
  platform::RecursiveLock windows(m_windowLock);
  ChannelRecord* record = FindInstanceByStationAndChannel(stationId, channelId);
  if (record == nullptr) return false;
  {
    // Reset calls into the playable, so the collection's lock comes before the viewport locks.
    platform::RecursiveLock playables(m_playables.GetLock());
    for (JEX_Viewport* viewport : record->viewports) {
      JEX_RenderWindow* window = OwnerOf(m_renderWindows, viewport);
      if (window == nullptr) continue;
      std::shared_ptr<JEX_IPlayableObject> shown;
      {
        platform::RecursiveLock viewports(window->viewportLock);
        shown = viewport->GetLayerInstance(layer);
        if (!shown) continue;
        shown->Reset();
        viewport->SetLayerInstance(layer, nullptr);
      }
      // The pointer no longer rests on anything of a scene that left the window; one still shown in another layer
      // keeps its pick state, a press in progress included.
      if (ShowsInstance(*window, shown)) continue;
      ForgetPicksOf(*window, [&shown](const std::shared_ptr<JEX_IPlayableObject>& p) { return p && p == shown; });
    }
  }
  RefreshPlayableStates();
  PauseHiddenMedia();
  // A window whose interactive scene went hands its input to the page again.
  RecomputeInteractiveWindows();
  return true;
}

void JEX_Engine::RemoveInstanceFromViewports(uint32_t instanceId) {
  platform::RecursiveLock windows(m_windowLock);
  platform::RecursiveLock playables(m_playables.GetLock());
  auto isIt = [instanceId](const std::shared_ptr<JEX_IPlayableObject>& p) {
    return p && p->GetInstanceId() == instanceId;
  };
  for (JEX_RenderWindow* window : m_renderWindows) {
    {
      platform::RecursiveLock viewports(window->viewportLock);
      for (JEX_Viewport& viewport : window->viewports) {
        for (std::shared_ptr<JEX_IPlayableObject>& layer : viewport.layers) {
          if (!isIt(layer)) continue;
          layer->MarkForUnload();
          layer.reset();
        }
      }
    }
    ForgetPicksOf(*window, isIt);
  }
  RecomputeInteractiveWindows();
}

std::u16string JEX_Engine::GetControlChannelData(uint32_t instanceId, const std::u16string& key) {
  platform::RecursiveLock playables(m_playables.GetLock());
  const std::shared_ptr<JEX_IPlayableObject> playable = FindPlayable(instanceId);
  return playable ? playable->GetControlChannelData(key) : std::u16string();
}

std::u16string JEX_Engine::GetControlChannelNameList(uint32_t) { return std::u16string(); }

std::shared_ptr<JEX_Image> JEX_Engine::LoadExternalImage(const std::string& path) { return DecodeImageFile(path); }
