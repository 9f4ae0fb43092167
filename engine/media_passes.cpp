// The engine's media work at its places in the frame (media-item look-ups, the media passes) and interactivity.
//
// Media items carry the clip, image, decoder and clock that the media decisions need; until the media engine
// makes items, its map stays empty and each pass has nothing to walk. The frame loop, the window destruction and
// the viewport operations already call them where they belong.
#include "engine/engine.h"
#include "media/media_engine.h"
#include "media/media_item.h"
#include "scene/clip.h"
#include "scene/scene.h"

// Both walk the media map under the media engine's lock; the item answered stays valid while the caller holds
// the engine's media lock, under which items are closed.
MediaItem* JEX_Engine::FindMediaItemById(uint32_t id) {
  if (id == 0 || !m_mediaEngine) return nullptr;
  m_mediaEngine->Lock();
  MediaItem* found = nullptr;
  for (const auto& [clip, item] : m_mediaEngine->GetMediaMap()) {
    if (item != nullptr && item->decoderId == id) {
      found = item;
      break;
    }
  }
  m_mediaEngine->Unlock();
  return found;
}

MediaItem* JEX_Engine::FindMediaItemByName(const std::string& clipPath) {
  if (!m_mediaEngine) return nullptr;
  m_mediaEngine->Lock();
  MediaItem* found = nullptr;
  for (const auto& [clip, item] : m_mediaEngine->GetMediaMap()) {
    if (item != nullptr && item->clip && item->clip->GetPath() == clipPath) {
      found = item;
      break;
    }
  }
  m_mediaEngine->Unlock();
  return found;
}

bool JEX_Engine::VisitMediaItemScene(MediaItem*, const std::shared_ptr<JEX_Scene>&) { return false; }

void JEX_Engine::CloseUnusedMediaItems() {}

void JEX_Engine::ResumeShownVideoInputs() {}

void JEX_Engine::PauseHiddenMedia() {}

void JEX_Engine::ReleaseInstanceResources(const std::shared_ptr<JEX_Scene>&) {}

void JEX_Engine::RefreshInteractivityFlags() {
  platform::RecursiveLock windows(m_windowLock);
  ResumeShownVideoInputs();
  PauseHiddenMedia();
  // Scenes are asked for under the collection's lock, which comes before the viewport locks.
  platform::RecursiveLock playables(m_playables.GetLock());
  std::vector<std::shared_ptr<JEX_Scene>> scenes;
  for (JEX_RenderWindow* window : m_renderWindows) {
    window->interactive = 0;
    platform::RecursiveLock viewports(window->viewportLock);
    for (JEX_Viewport& viewport : window->viewports) {
      viewport.flags.ClearBits(kViewportInteractive);
      for (const std::shared_ptr<JEX_IPlayableObject>& layer : viewport.layers) {
        if (!layer) continue;
        scenes.clear();
        layer->CollectScenes(scenes);
        for (const std::shared_ptr<JEX_Scene>& scene : scenes) {
          if (scene && scene->IsInteractive()) viewport.flags.SetBits(kViewportInteractive);
        }
      }
      // The first interactive viewport decides; the viewports after it keep the flag they had.
      if (viewport.flags.Has(kViewportInteractive)) {
        window->interactive = 1;
        break;
      }
    }
  }
}

bool JEX_Engine::CommitVideoInputs(uint32_t) { return true; }
