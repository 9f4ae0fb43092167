// The engine's media decisions: look-ups of media items, which items a viewport shows, the close, play and pause
// passes, the live video inputs a commit opens, the release of a scene's media, and interactivity.
//
// Whether an item is shown is decided from one walk of the windows: every viewport contributes the clips, media
// ids and images its scenes use and the source names of its video slots. Each container is visited once, without
// recursion, so long sibling chains and linked-back containers cost no stack and never loop.
#include <algorithm>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "core/crc32.h"
#include "engine/engine.h"
#include "media/media_engine.h"
#include "media/media_item.h"
#include "scene/clip.h"
#include "scene/clip_dve_container.h"
#include "scene/container.h"
#include "scene/image.h"
#include "scene/scene.h"
#include "scene/texture.h"

namespace {

// Longest video-source name a slot takes.
constexpr size_t kMaxVideoSourceName = 1024;
constexpr int32_t kDveContainerCount = 4;

// Calls visit on every container reachable from the root through children and following siblings, once each.
template <typename Visit>
void ForEachContainer(const std::shared_ptr<JEX_Container>& root, Visit visit) {
  if (!root) return;
  std::vector<const JEX_Container*> pending{root.get()};
  std::unordered_set<const JEX_Container*> seen{root.get()};
  while (!pending.empty()) {
    const JEX_Container* container = pending.back();
    pending.pop_back();
    visit(*container);
    for (const JEX_Container* next : {container->GetNext().get(), container->GetChild().get()}) {
      if (next != nullptr && seen.insert(next).second) pending.push_back(next);
    }
  }
}

// A snapshot of one media item, taken under the media engine's lock, that the passes act on.
struct ItemView {
  MediaItem* item;
  std::shared_ptr<JEX_Clip> clip;
  std::shared_ptr<JEX_Image> image;
};

// What the viewports use: clips (by object), media ids (never 0: an unattached clip identifies no media), the
// images of DVE containers not tied to a video slot, and the source names of the video slots.
struct MediaUsage {
  std::unordered_set<const JEX_Clip*> clips;
  std::unordered_set<uint64_t> mediaIds;
  std::unordered_set<const JEX_Image*> images;
  std::unordered_set<std::string> slotNames;

  void AddClip(const JEX_Clip* clip) {
    if (clip == nullptr) return;
    clips.insert(clip);
    if (clip->GetMediaId() != 0) mediaIds.insert(clip->GetMediaId());
  }
  bool Uses(const MediaItem& item, bool checkSlots) const {
    const JEX_Clip* clip = item.clip.get();
    if (clip == nullptr) return item.image && images.count(item.image.get()) != 0;
    if (checkSlots && slotNames.count(clip->GetPath()) != 0) return true;
    if (clips.count(clip) != 0) return true;
    if (clip->GetMediaId() != 0 && mediaIds.count(clip->GetMediaId()) != 0) return true;
    return item.image && images.count(item.image.get()) != 0;
  }
};

bool ClipMatches(const JEX_Clip* clip, const JEX_Clip* itemClip) {
  if (clip == nullptr || itemClip == nullptr) return false;
  return clip == itemClip || (clip->GetMediaId() != 0 && clip->GetMediaId() == itemClip->GetMediaId());
}

}  // namespace

// Collects, in one walk, what every viewport (`all`) and every active viewport (`active`) uses. The caller holds
// the window lock, the collection's lock and the media lock; the viewport locks are taken here.
class MediaUsageWalk {
 public:
  MediaUsageWalk(const std::list<JEX_RenderWindow*>& windows, const std::vector<ItemView>& items) {
    // A slot's item is the first item of that clip path, as FindMediaItemByName answers.
    for (const ItemView& view : items) {
      if (view.clip) m_slotClips.emplace(view.clip->GetPath(), view.clip.get());
    }
    std::vector<std::shared_ptr<JEX_Scene>> scenes;
    for (JEX_RenderWindow* window : windows) {
      platform::RecursiveLock viewports(window->viewportLock);
      for (const JEX_Viewport& viewport : window->viewports) {
        const bool active = viewport.flags.Has(kViewportActive);
        for (const std::string& name : viewport.videoSources) {
          if (name.empty()) continue;
          all.slotNames.insert(name);
          if (active) activeOnly.slotNames.insert(name);
        }
        for (const std::shared_ptr<JEX_IPlayableObject>& layer : viewport.layers) {
          if (!layer) continue;
          scenes.clear();
          layer->CollectScenes(scenes);
          for (const std::shared_ptr<JEX_Scene>& scene : scenes) {
            if (scene) AddScene(*scene, viewport, all, active ? &activeOnly : nullptr);
          }
        }
      }
    }
  }

  MediaUsage all;
  MediaUsage activeOnly;

 private:
  // The clip of the item named in the viewport's video slot, or null.
  const JEX_Clip* SlotClip(const JEX_Viewport& viewport, int32_t slot) const {
    const auto found = m_slotClips.find(viewport.videoSources[static_cast<size_t>(slot)]);
    return found == m_slotClips.end() ? nullptr : found->second;
  }

  // Into `usage` and, for an active viewport, `active` as well.
  void AddClip(const JEX_Clip* clip, MediaUsage& usage, MediaUsage* active) {
    usage.AddClip(clip);
    if (active != nullptr) active->AddClip(clip);
  }

  void AddImage(const JEX_Image* image, const JEX_Viewport& viewport, MediaUsage& usage, MediaUsage* active,
                bool anyImage) {
    if (image == nullptr) return;
    if (image->ShowsVideoSlot()) {
      AddClip(SlotClip(viewport, image->GetInputIndex()), usage, active);
    } else if (anyImage) {
      usage.images.insert(image);
      if (active != nullptr) active->images.insert(image);
    }
  }

  // One walk of the scene's tree serves both usages.
  void AddScene(const JEX_Scene& scene, const JEX_Viewport& viewport, MediaUsage& usage, MediaUsage* active) {
    ForEachContainer(scene.GetRootContainer(), [&](const JEX_Container& container) {
      if (container.GetVideoClip()) AddClip(container.GetVideoClip().get(), usage, active);
      if (container.GetAudioClip()) AddClip(container.GetAudioClip().get(), usage, active);
      for (int32_t i = 0; i < container.GetTextureCount(); ++i) {
        const std::shared_ptr<JEX_TextureF> texture = container.GetTexture(i);
        if (texture) AddImage(texture->GetCurrentImage().get(), viewport, usage, active, false);
      }
    });
    for (int32_t i = 0; i < kDveContainerCount; ++i) {
      const std::shared_ptr<JEX_DVEContainer> dve = scene.GetDVEContainer(i);
      if (dve && dve->GetTexture()) {
        AddImage(dve->GetTexture()->GetCurrentImage().get(), viewport, usage, active, true);
      }
    }
  }

  std::unordered_map<std::string, const JEX_Clip*> m_slotClips;
};

namespace {

// The media map's items as they are now; the caller holds the engine's media lock, under which items are closed.
std::vector<ItemView> SnapshotItems(JEX_IMediaEngine& media) {
  std::vector<ItemView> items;
  media.Lock();
  items.reserve(media.GetMediaMap().size());
  for (const auto& [clip, item] : media.GetMediaMap()) {
    if (item != nullptr) items.push_back({item, item->clip, item->image});
  }
  media.Unlock();
  return items;
}

}  // namespace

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

bool JEX_Engine::IsMediaItemShown(MediaItem* item, bool checkSlots, bool activeOnly) {
  if (item == nullptr || !m_mediaEngine) return false;
  platform::RecursiveLock windows(m_windowLock);
  platform::RecursiveLock playables(m_playables.GetLock());
  platform::RecursiveLock media(m_mediaLock);
  const MediaUsageWalk walk(m_renderWindows, SnapshotItems(*m_mediaEngine));
  return (activeOnly ? walk.activeOnly : walk.all).Uses(*item, checkSlots);
}

void JEX_Engine::CloseUnusedMediaItems() {
  if (!m_mediaEngine) return;
  platform::RecursiveLock windows(m_windowLock);
  platform::RecursiveLock playables(m_playables.GetLock());
  platform::RecursiveLock media(m_mediaLock);
  const std::vector<ItemView> items = SnapshotItems(*m_mediaEngine);
  if (items.empty()) return;
  const MediaUsageWalk walk(m_renderWindows, items);
  // Closing an item changes what no other item's test depends on (an item a video slot reaches is shown itself),
  // so one walk finds every item a walk restarted after each close would.
  for (const ItemView& view : items) {
    if (!walk.all.Uses(*view.item, true) && view.clip) m_mediaEngine->CloseMedia(view.clip);
  }
}

void JEX_Engine::ResumeShownVideoInputs() {
  if (!m_mediaEngine) return;
  platform::RecursiveLock windows(m_windowLock);
  platform::RecursiveLock playables(m_playables.GetLock());
  platform::RecursiveLock media(m_mediaLock);
  const std::vector<ItemView> items = SnapshotItems(*m_mediaEngine);
  if (items.empty()) return;
  const MediaUsageWalk walk(m_renderWindows, items);
  for (const ItemView& view : items) {
    if (!view.clip || !view.image || view.image->GetInputIndex() < 0) continue;
    if (!walk.activeOnly.Uses(*view.item, false)) continue;
    if (!m_mediaEngine->IsPlaying(view.clip)) m_mediaEngine->Play(view.clip);
    view.clip->SetFrameUploadMark(1);
  }
}

void JEX_Engine::PauseHiddenMedia() {
  if (!m_mediaEngine) return;
  platform::RecursiveLock windows(m_windowLock);
  platform::RecursiveLock playables(m_playables.GetLock());
  platform::RecursiveLock media(m_mediaLock);
  const std::vector<ItemView> items = SnapshotItems(*m_mediaEngine);
  if (items.empty()) return;
  const MediaUsageWalk walk(m_renderWindows, items);
  for (const ItemView& view : items) {
    if (!view.clip) continue;
    bool pause = !walk.all.Uses(*view.item, false);
    if (view.image && view.image->GetInputIndex() >= 0 && !walk.activeOnly.Uses(*view.item, false)) {
      pause = true;
      view.clip->SetFrameUploadMark(1);
    }
    if (pause && m_mediaEngine->IsPlaying(view.clip)) m_mediaEngine->Pause(view.clip);
  }
}

bool JEX_Engine::VisitMediaItemScene(MediaItem* item, const std::shared_ptr<JEX_Scene>& scene) {
  if (item == nullptr || !item->clip || !scene) return false;
  bool found = false;
  ForEachContainer(scene->GetRootContainer(), [&](const JEX_Container& container) {
    if (!found && ClipMatches(container.GetVideoClip().get(), item->clip.get())) found = true;
  });
  return found;
}

void JEX_Engine::ReleaseInstanceResources(const std::shared_ptr<JEX_Scene>& scene) {
  if (!scene || !m_mediaEngine) return;
  std::vector<std::shared_ptr<JEX_Clip>> clips;
  ForEachContainer(scene->GetRootContainer(), [&](const JEX_Container& container) {
    if (container.GetVideoClip()) clips.push_back(container.GetVideoClip());
    if (container.GetAudioClip()) clips.push_back(container.GetAudioClip());
  });
  for (int32_t i = 0; i < kDveContainerCount; ++i) {
    const std::shared_ptr<JEX_DVEContainer> dve = scene->GetDVEContainer(i);
    if (!dve) continue;
    std::shared_ptr<JEX_Clip> first = dve->GetClip(0);
    if (first && !first->GetPath().empty()) clips.push_back(std::move(first));
  }
  platform::RecursiveLock media(m_mediaLock);
  for (const std::shared_ptr<JEX_Clip>& clip : clips) m_mediaEngine->CloseMedia(clip);
}

void JEX_Engine::RefreshInteractivityFlags() {
  platform::RecursiveLock windows(m_windowLock);
  ResumeShownVideoInputs();
  PauseHiddenMedia();
  RecomputeInteractiveWindows();
}

void JEX_Engine::RecomputeInteractiveWindows() {
  platform::RecursiveLock windows(m_windowLock);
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

bool JEX_Engine::SetViewportVideoInput(uint32_t slot, uint32_t clientWindow, uint32_t viewportId,
                                       const std::string& source) {
  if (slot >= kViewportVideoSlotCount || source.size() > kMaxVideoSourceName) return false;
  platform::RecursiveLock hold(m_windowLock);
  JEX_RenderWindow* window = FindRenderWindow(clientWindow);
  if (window == nullptr) return false;
  platform::RecursiveLock viewports(window->viewportLock);
  JEX_Viewport* viewport = window->FindViewport(viewportId);
  if (viewport == nullptr) return false;
  viewport->videoSources[slot] = source;
  return true;
}

bool JEX_Engine::CommitVideoInputs(uint32_t clientWindow) {
  platform::RecursiveLock load(m_loadLock);
  // The window stays locked for the whole commit: the engine thread may destroy it otherwise.
  platform::RecursiveLock windows(m_windowLock);
  JEX_RenderWindow* window = FindRenderWindow(clientWindow);
  if (window != nullptr && m_mediaEngine) {
    platform::RecursiveLock media(m_mediaLock);
    platform::RecursiveLock viewports(window->viewportLock);
    for (const JEX_Viewport& viewport : window->viewports) {
      for (uint32_t slot = 0; slot < kViewportVideoSlotCount; ++slot) {
        const std::string& name = viewport.videoSources[slot];
        const int32_t level = viewport.audioLevels[slot];
        if (name.empty()) continue;
        if (MediaItem* item = FindMediaItemByName(name)) {
          if (item->clip) item->clip->SetAudioLevel(std::max(item->clip->GetAudioLevel(), level));
          continue;
        }
        auto image = std::make_shared<JEX_Image>();
        image->SetVideoFlag(1);
        image->SetInputIndex(0);
        auto clip = std::make_shared<JEX_Clip>();
        clip->SetPath(name);
        clip->SetFullPath(1);
        clip->SetHasVideo(1);
        clip->SetLiveInput(1);
        clip->SetInputIndex(0);
        clip->SetStartValue(0);
        clip->SetEndValue(0);
        clip->SetLoops(1);
        clip->SetAudioLevel(level);
        uint32_t crc = kCrcStart;
        clip->SetMediaId(ComputeNameCrc(name.size(), name.data(), crc));
        JEX_ClipMediaSettings& settings = clip->GetMediaSettings();
        settings.setting1 = 0;
        settings.setting3 = 0;
        settings.setting5 = 1;
        settings.setting9 = 1;
        settings.setting15 = 1;
        m_mediaEngine->CreateMedia(clip, image, true, true);
        m_mediaEngine->Load(clip, -1.0f, -1.0f);
        m_mediaEngine->SetVolume(clip, kClipAudioSilent);
      }
    }
  }
  CloseUnusedMediaItems();
  ResumeShownVideoInputs();
  PauseHiddenMedia();
  return true;
}
